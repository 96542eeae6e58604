# The self-contained build (-DVRAXEG_BUNDLED_DEPS=ON): zlib, libgpg-error,
# libgcrypt and libzip built from Debian's source packages for this build's
# toolchain (cmake/deps), and for a cross build GoogleTest and Google
# Benchmark as well. The archives are made at configure time, once: they
# live in <build>/deps and are reused by every later configure and build;
# a change of the pinned versions, of cmake/deps or of the toolchain file
# starts them afresh. The unpacked sources are shared by every build of
# the tree (VRAXEG_DEPS_SOURCES).
#
# Defines the targets the layers link, as the host build's find_package
# and pkg-config do: ZLIB::ZLIB, PkgConfig::GCRYPT, PkgConfig::LIBZIP.
set(VRAXEG_DEPS_SOURCES ${PROJECT_SOURCE_DIR}/build/deps-sources
    CACHE PATH "Where scripts/deps.sh unpacks the dependencies' Debian source packages")
set(deps_dir ${PROJECT_BINARY_DIR}/deps)
set(deps_prefix ${deps_dir}/install)
set(VRAXEG_DEPS_PREFIX ${deps_prefix})

# The autotools builds want the target as a GNU triplet.
if(ANDROID)
  set(android_hosts arm64-v8a=aarch64-linux-android armeabi-v7a=arm-linux-androideabi
      x86=i686-linux-android x86_64=x86_64-linux-android)
  foreach(pair ${android_hosts})
    string(REPLACE "=" ";" pair ${pair})
    list(GET pair 0 abi)
    if(abi STREQUAL ANDROID_ABI)
      list(GET pair 1 deps_host)
    endif()
  endforeach()
else()
  execute_process(COMMAND ${CMAKE_C_COMPILER} -dumpmachine OUTPUT_VARIABLE deps_host
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
endif()

set(deps_packages zlib libgpg-error libgcrypt20 libzip)
set(deps_frameworks OFF)
if(CMAKE_CROSSCOMPILING AND VRAXEG_TESTS)
  list(APPEND deps_packages benchmark)
  set(deps_frameworks ON)
endif()

message(STATUS "Dependencies: Debian sources in ${VRAXEG_DEPS_SOURCES}")
execute_process(COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/deps.sh ${VRAXEG_DEPS_SOURCES}
                        ${deps_packages}
                RESULT_VARIABLE deps_result)
if(NOT deps_result EQUAL 0)
  message(FATAL_ERROR "scripts/deps.sh could not provide the dependencies' sources; "
    "`bash scripts/setup.sh --cross` adds the deb-src lines and dpkg-dev it needs")
endif()

# What the archives were built from: anything else means a fresh start.
set(deps_inputs ${PROJECT_SOURCE_DIR}/cmake/deps/versions.txt
    ${PROJECT_SOURCE_DIR}/cmake/deps/CMakeLists.txt)
if(CMAKE_TOOLCHAIN_FILE)
  # With the files beside it, which it may include.
  get_filename_component(toolchain_dir ${CMAKE_TOOLCHAIN_FILE} DIRECTORY)
  file(GLOB toolchain_files ${toolchain_dir}/*.cmake)
  list(APPEND deps_inputs ${toolchain_files})
endif()
set(deps_key "${deps_host};${deps_frameworks};${CMAKE_C_COMPILER};${CMAKE_C_FLAGS};${ANDROID_ABI};${ANDROID_PLATFORM}")
foreach(input ${deps_inputs})
  file(SHA256 ${input} input_hash)
  string(APPEND deps_key ";${input_hash}")
endforeach()
string(SHA256 deps_key "${deps_key}")
set(deps_key_file ${deps_dir}/inputs.sha256)
if(EXISTS ${deps_key_file})
  file(READ ${deps_key_file} deps_key_before)
  if(NOT deps_key_before STREQUAL deps_key)
    message(STATUS "Dependencies: inputs changed, rebuilding them")
    file(REMOVE_RECURSE ${deps_dir})
  endif()
endif()
file(MAKE_DIRECTORY ${deps_dir})
file(WRITE ${deps_key_file} ${deps_key})

# As many jobs as the build's own, or as cores this process may run on.
set(deps_jobs $ENV{CMAKE_BUILD_PARALLEL_LEVEL})
if(NOT deps_jobs)
  execute_process(COMMAND nproc OUTPUT_VARIABLE deps_jobs OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
set(deps_args -DVRAXEG_DEPS_SOURCES=${VRAXEG_DEPS_SOURCES} -DVRAXEG_DEPS_PREFIX=${deps_prefix}
    -DVRAXEG_DEPS_HOST=${deps_host} -DVRAXEG_DEPS_TEST_FRAMEWORKS=${deps_frameworks}
    -DVRAXEG_DEPS_JOBS=${deps_jobs})
foreach(var CMAKE_TOOLCHAIN_FILE ANDROID_ABI ANDROID_PLATFORM ANDROID_STL ANDROID_NDK)
  if(DEFINED ${var})
    list(APPEND deps_args "-D${var}=${${var}}")
  endif()
endforeach()
if(NOT EXISTS ${deps_prefix}/lib/libzip.a)
  message(STATUS "Dependencies: building them for ${deps_host} (logs in ${deps_dir})")
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${PROJECT_SOURCE_DIR}/cmake/deps -B ${deps_dir}/build
          -G ${CMAKE_GENERATOR} ${deps_args}
  OUTPUT_FILE ${deps_dir}/configure.log ERROR_FILE ${deps_dir}/configure.log
  RESULT_VARIABLE deps_result)
set(deps_log ${deps_dir}/configure.log)
if(deps_result EQUAL 0)
  set(deps_log ${deps_dir}/build.log)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${deps_dir}/build
                  OUTPUT_FILE ${deps_log} ERROR_FILE ${deps_log} RESULT_VARIABLE deps_result)
endif()
if(NOT deps_result EQUAL 0)
  message(FATAL_ERROR "The dependencies did not build for ${deps_host}: see ${deps_log}")
endif()

function(vraxeg_imported_archive name file)
  add_library(${name} STATIC IMPORTED GLOBAL)
  set_target_properties(${name} PROPERTIES IMPORTED_LOCATION ${deps_prefix}/lib/${file}
    INTERFACE_INCLUDE_DIRECTORIES ${deps_prefix}/include)
endfunction()
vraxeg_imported_archive(ZLIB::ZLIB libz.a)
vraxeg_imported_archive(vraxeg_dep_gpg_error libgpg-error.a)
vraxeg_imported_archive(vraxeg_dep_gcrypt libgcrypt.a)
set_target_properties(vraxeg_dep_gcrypt PROPERTIES INTERFACE_LINK_LIBRARIES vraxeg_dep_gpg_error)
vraxeg_imported_archive(vraxeg_dep_zip libzip.a)
set_target_properties(vraxeg_dep_zip PROPERTIES INTERFACE_LINK_LIBRARIES ZLIB::ZLIB)
add_library(PkgConfig::GCRYPT INTERFACE IMPORTED GLOBAL)
target_link_libraries(PkgConfig::GCRYPT INTERFACE vraxeg_dep_gcrypt)
add_library(PkgConfig::LIBZIP INTERFACE IMPORTED GLOBAL)
target_link_libraries(PkgConfig::LIBZIP INTERFACE vraxeg_dep_zip)

# The test and benchmark frameworks of a cross build, by their CMake
# packages (a toolchain's root path does not apply to <Package>_DIR).
if(deps_frameworks)
  set(GTest_DIR ${deps_prefix}/lib/cmake/GTest CACHE PATH "" FORCE)
  set(benchmark_DIR ${deps_prefix}/lib/cmake/benchmark CACHE PATH "" FORCE)
endif()
