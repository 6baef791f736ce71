# What the cross toolchain files share: Debian's <triplet>-gcc and -g++, the
# target's libraries from Debian's multiarch packages (/usr/lib/<triplet>),
# static linking, and qemu-user to run the target's programs (tests, test
# discovery, and the programs the tests start) on this machine.
set(CMAKE_C_COMPILER ${TIERLING_TARGET_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${TIERLING_TARGET_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${TIERLING_TARGET_TRIPLET})
set(CMAKE_CROSSCOMPILING_EMULATOR ${TIERLING_TARGET_EMULATOR})

# The cross compiler's own tree first, then the multiarch directories of /usr;
# programs (pkg-config, the emulator) are this machine's.
set(CMAKE_FIND_ROOT_PATH /usr/${TIERLING_TARGET_TRIPLET} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads only the target's .pc files.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${TIERLING_TARGET_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# Every program linked statically (see TIERLING_STATIC in CMakeLists.txt).
set(TIERLING_STATIC ON CACHE BOOL "Link every program statically")
