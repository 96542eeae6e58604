# 32-bit x86 at the x86 ABI's baseline (i686 with SSSE3, floating point in
# SSE registers rather than the x87 stack, so results match the other
# targets bit for bit) with Debian's g++-i686-linux-gnu; tests run natively.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(VRAXEG_TRIPLET i686-linux-gnu)
set(CMAKE_C_FLAGS_INIT "-march=i686 -mssse3 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-march=i686 -mssse3 -mfpmath=sse")
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
