# 32-bit ARM at the armeabi-v7a baseline (ARMv7-A, Thumb-2, VFPv3, NEON)
# with Debian's g++-arm-linux-gnueabihf; tests under qemu-arm.
set(CMAKE_SYSTEM_PROCESSOR armv7-a)
set(VRAXEG_TRIPLET arm-linux-gnueabihf)
set(VRAXEG_QEMU arm)
set(CMAKE_C_FLAGS_INIT "-march=armv7-a -mthumb -mfpu=neon -mfloat-abi=hard")
set(CMAKE_CXX_FLAGS_INIT "-march=armv7-a -mthumb -mfpu=neon -mfloat-abi=hard")
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
