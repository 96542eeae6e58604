# 64-bit ARM (the arm64-v8a ABI's instruction set) with Debian's
# g++-aarch64-linux-gnu; tests under qemu-aarch64.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(VRAXEG_TRIPLET aarch64-linux-gnu)
set(VRAXEG_QEMU aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
