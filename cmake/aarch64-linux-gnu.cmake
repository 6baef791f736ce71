# 64-bit ARM (aarch64) Linux with Debian's cross compiler, every program
# linked statically: the binaries run on the board as they are, and here under
# qemu-user. Used by scripts/build --target arm64.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(TIERLING_TARGET_TRIPLET aarch64-linux-gnu)
set(TIERLING_TARGET_EMULATOR /usr/bin/qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
