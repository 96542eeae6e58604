# The profile of the store's constants (VRAXEG_PROFILE) and what a release
# build asks of it.
#
# A release (VRAXEG_RELEASE) refuses to configure with the committed
# development profile, and with any header holding its values under
# another name or with a broken rule: the profile's identity unit is
# compiled once here with the release check on, so the refusal comes
# before anything is built, with the compiler's reason.

get_filename_component(VRAXEG_PROFILE_PATH ${VRAXEG_PROFILE} REALPATH)
if(NOT EXISTS ${VRAXEG_PROFILE_PATH})
  message(FATAL_ERROR "VRAXEG_PROFILE: ${VRAXEG_PROFILE} does not exist")
endif()
get_filename_component(vraxeg_development_profile
  ${PROJECT_SOURCE_DIR}/include/vraxeg/profile/development.h REALPATH)

if(NOT VRAXEG_RELEASE)
  if(VRAXEG_PROFILE_PATH STREQUAL vraxeg_development_profile)
    message(STATUS "VRAXeg profile: the development profile (not for a release)")
  else()
    message(STATUS "VRAXeg profile: ${VRAXEG_PROFILE_PATH}")
  endif()
  return()
endif()

set(vraxeg_make_profile
  "make one with `vraxeg-tool profile new -o <name>.h` and pass it as -DVRAXEG_PROFILE=<name>.h")
if(VRAXEG_PROFILE_PATH STREQUAL vraxeg_development_profile)
  message(FATAL_ERROR "VRAXEG_RELEASE is ON: a release refuses the development profile "
    "(VRAXEG_PROFILE), whose values are public; ${vraxeg_make_profile}")
endif()

set(vraxeg_check_dir ${PROJECT_BINARY_DIR}/profile-check)
file(WRITE ${vraxeg_check_dir}/release_profile_check.cc
  "#define VRAXEG_RELEASE 1\n"
  "#define VRAXEG_PROFILE_HEADER \"${VRAXEG_PROFILE_PATH}\"\n"
  "#include \"store/profile_identity.cc\"\n")
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
try_compile(vraxeg_profile_ok ${vraxeg_check_dir}/build
  SOURCES ${vraxeg_check_dir}/release_profile_check.cc
  CMAKE_FLAGS "-DINCLUDE_DIRECTORIES=${PROJECT_SOURCE_DIR}/src;${PROJECT_SOURCE_DIR}/include"
  CXX_STANDARD 20 CXX_STANDARD_REQUIRED ON
  OUTPUT_VARIABLE vraxeg_profile_output)
unset(CMAKE_TRY_COMPILE_TARGET_TYPE)
if(NOT vraxeg_profile_ok)
  set(reason "")
  string(REGEX MATCH "error: [^\n]*" reason "${vraxeg_profile_output}")
  message(FATAL_ERROR "VRAXEG_RELEASE is ON: a release refuses VRAXEG_PROFILE "
    "(${VRAXEG_PROFILE_PATH}): ${reason}\n${vraxeg_make_profile}")
endif()
message(STATUS "VRAXeg profile: ${VRAXEG_PROFILE_PATH} (release)")
