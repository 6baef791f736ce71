# 32-bit ARM with hardware floating point (armhf) Linux with Debian's cross
# compiler, every program linked statically: the binaries run on the board as
# they are, and here under qemu-user. Used by scripts/build --target armhf.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(TIERLING_TARGET_TRIPLET arm-linux-gnueabihf)
set(TIERLING_TARGET_EMULATOR /usr/bin/qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
