# The JDK the Java half, the JNI layer and their tests build and run with,
# the first of:
#   - VRAXEG_JAVA_HOME, when given;
#   - JAVA_HOME, as a CMake variable or from the environment;
#   - the JDK of the javac on the PATH, its links resolved;
#   - Debian's OpenJDK 17 on amd64, as a last resort.
# Only that JDK is used afterwards, never another one the machine holds:
# its java, javac, jar, keytool and jarsigner, its jni.h and libjsig.so.
#
# Sets VRAXEG_JAVA_HOME (cached), VRAXEG_JDK_BIN, VRAXEG_JNI_INCLUDE_DIRS,
# VRAXEG_LIBJSIG and the Java_*_EXECUTABLE variables of FindJava.
if(NOT VRAXEG_JAVA_HOME)
  if(JAVA_HOME)
    set(jdk ${JAVA_HOME})
    set(jdk_from "JAVA_HOME")
  elseif(NOT "$ENV{JAVA_HOME}" STREQUAL "")
    set(jdk $ENV{JAVA_HOME})
    set(jdk_from "JAVA_HOME in the environment")
  else()
    find_program(javac_on_path javac NO_CACHE)
    if(javac_on_path)
      file(REAL_PATH ${javac_on_path} javac_real)
      cmake_path(GET javac_real PARENT_PATH jdk_bin)
      cmake_path(GET jdk_bin PARENT_PATH jdk)
      set(jdk_from "the javac on the PATH (${javac_on_path})")
    else()
      set(jdk /usr/lib/jvm/java-17-openjdk-amd64)
      set(jdk_from "the default place of Debian's OpenJDK 17")
    endif()
  endif()
  if(NOT EXISTS ${jdk}/include/jni.h OR NOT EXISTS ${jdk}/bin/javac)
    message(FATAL_ERROR "No JDK at ${jdk} (from ${jdk_from}): set JAVA_HOME or "
      "VRAXEG_JAVA_HOME to a JDK 17 or later, run scripts/setup.sh, or configure with "
      "-DVRAXEG_JAVA=OFF to build the tool and the host library alone")
  endif()
  set(VRAXEG_JAVA_HOME ${jdk} CACHE PATH "JDK (17 or later) to build and test against")
endif()

set(JAVA_HOME ${VRAXEG_JAVA_HOME})
set(ENV{JAVA_HOME} ${VRAXEG_JAVA_HOME})
set(VRAXEG_JDK_BIN ${VRAXEG_JAVA_HOME}/bin)
set(VRAXEG_JNI_INCLUDE_DIRS ${VRAXEG_JAVA_HOME}/include ${VRAXEG_JAVA_HOME}/include/linux)
set(VRAXEG_LIBJSIG ${VRAXEG_JAVA_HOME}/lib/libjsig.so)
if(NOT EXISTS ${VRAXEG_JAVA_HOME}/include/jni.h)
  message(FATAL_ERROR "jni.h not found under ${VRAXEG_JAVA_HOME}; run scripts/setup.sh")
endif()

set(Java_JAVA_EXECUTABLE ${VRAXEG_JDK_BIN}/java)
set(Java_JAVAC_EXECUTABLE ${VRAXEG_JDK_BIN}/javac)
set(Java_JAR_EXECUTABLE ${VRAXEG_JDK_BIN}/jar)
set(Java_JAVADOC_EXECUTABLE ${VRAXEG_JDK_BIN}/javadoc)
find_package(Java 17 REQUIRED COMPONENTS Runtime Development)
message(STATUS "JDK: ${VRAXEG_JAVA_HOME} (Java ${Java_VERSION_STRING})")
