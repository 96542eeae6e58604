# The JVM tests of a cross build (-DVRAXEG_TARGET_JDK=ON, 64-bit ARM): they
# run on Debian's OpenJDK 17 for the target, unpacked into the build tree by
# scripts/target_jdk.sh, under the build's emulator. The jars are still
# compiled by the host's JDK (cmake/Jdk.cmake), and what the tests and the
# demo start beside the JVM (keytool, jarsigner, the packing tool) are the
# host's programs: an emulated process cannot start another target program.
#
# Sets VRAXEG_TARGET_JAVA_HOME and points Java_JAVA_EXECUTABLE, which every
# JVM test and the demo run, at the target's java. Its libjsig.so is
# preloaded by the JDK's own wrapper, in the emulated process alone, so
# VRAXEG_LIBJSIG is empty: nothing of the target reaches the environment of
# the host programs the JVM starts.
if(NOT CMAKE_CROSSCOMPILING OR NOT CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
  message(FATAL_ERROR "VRAXEG_TARGET_JDK is for the 64-bit ARM cross build")
endif()

set(target_jdk_dir ${PROJECT_SOURCE_DIR}/build/target-jdk-arm64)
execute_process(COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/target_jdk.sh ${target_jdk_dir} arm64
                OUTPUT_VARIABLE VRAXEG_TARGET_JAVA_HOME OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE target_jdk_result)
if(NOT target_jdk_result EQUAL 0)
  message(FATAL_ERROR "scripts/target_jdk.sh could not provide the arm64 JDK")
endif()
message(STATUS "Target JDK: ${VRAXEG_TARGET_JAVA_HOME}")

# The packing tool is a host program: a host build's.
set(VRAXEG_HOST_TOOL ${PROJECT_SOURCE_DIR}/build/default/tools/vraxeg-tool
    CACHE FILEPATH "A host build's vraxeg-tool, for the JVM tests of a cross build")
if(NOT EXISTS ${VRAXEG_HOST_TOOL})
  message(FATAL_ERROR "No host vraxeg-tool at ${VRAXEG_HOST_TOOL}: build the default preset "
    "first, or name one with -DVRAXEG_HOST_TOOL=...")
endif()
add_executable(vraxeg-tool IMPORTED GLOBAL)
set_target_properties(vraxeg-tool PROPERTIES IMPORTED_LOCATION ${VRAXEG_HOST_TOOL})

# Jars are the host's too; the toolchain's search root would hide them.
if(NOT VRAXEG_JUNIT4_JAR OR NOT VRAXEG_HAMCREST_JAR)
  set(VRAXEG_JUNIT4_JAR /usr/share/java/junit4.jar CACHE FILEPATH "JUnit 4" FORCE)
  set(VRAXEG_HAMCREST_JAR /usr/share/java/hamcrest-core.jar CACHE FILEPATH "Hamcrest" FORCE)
endif()

# The JDK's programs are host scripts running them under qemu-user
# (scripts/target_jdk.sh); the tests' JVM forks and execs what it starts
# itself, as its spawn helper is a target program, and takes keytool and
# jarsigner from the host's JDK, which runs them faster.
set(target_java ${PROJECT_BINARY_DIR}/target-java)
file(WRITE ${target_java} "#!/bin/sh
exec '${VRAXEG_TARGET_JAVA_HOME}/bin/java' -Djdk.lang.Process.launchMechanism=VFORK \\
  '-Dvraxeg.test.jdkBin=${VRAXEG_JDK_BIN}' \"$@\"
")
file(CHMOD ${target_java} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
     GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(Java_JAVA_EXECUTABLE ${target_java})
set(VRAXEG_LIBJSIG "")
