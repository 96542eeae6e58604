# Common part of the toolchain files for Debian's cross compilers
# (g++-<triplet>): the including file sets VRAXEG_TRIPLET and
# CMAKE_SYSTEM_PROCESSOR, and VRAXEG_QEMU for a target the host cannot run.
# Target programs (tests, the benchmark) run under qemu-user with the cross
# C library as their root, or, for i686, natively through that library's
# own loader; ctest and gtest_discover_tests start them that way.
set(CMAKE_SYSTEM_NAME Linux)
find_program(VRAXEG_CROSS_CXX ${VRAXEG_TRIPLET}-g++)
if(NOT VRAXEG_CROSS_CXX)
  message(FATAL_ERROR "No ${VRAXEG_TRIPLET}-g++: bash scripts/setup.sh --cross installs it")
endif()
set(CMAKE_C_COMPILER ${VRAXEG_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${VRAXEG_TRIPLET}-g++)
set(VRAXEG_TARGET_ROOT /usr/${VRAXEG_TRIPLET})

list(APPEND CMAKE_FIND_ROOT_PATH ${VRAXEG_TARGET_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(VRAXEG_QEMU)
  find_program(VRAXEG_QEMU_PROGRAM NAMES qemu-${VRAXEG_QEMU}-static qemu-${VRAXEG_QEMU})
  if(NOT VRAXEG_QEMU_PROGRAM)
    message(FATAL_ERROR "No qemu-${VRAXEG_QEMU}: bash scripts/setup.sh --cross installs it")
  endif()
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VRAXEG_QEMU_PROGRAM} -L ${VRAXEG_TARGET_ROOT})
else()
  file(GLOB VRAXEG_TARGET_LOADER ${VRAXEG_TARGET_ROOT}/lib/ld-linux*.so.*)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VRAXEG_TARGET_LOADER} --library-path
      ${VRAXEG_TARGET_ROOT}/lib)
endif()
