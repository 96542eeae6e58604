# One static library per layer of src/, linking only downward. A layer's
# headers are reachable only through its own include root: a directory in
# the build tree holding src/<dir>/<header> as symbolic links, one root per
# layer. A target sees a layer's headers only when it links that layer, so
# an include that points up the graph, or into the host library from the
# shipped code, does not compile.
#
# vraxeg_layer(<name> DIRS <dir>... [SOURCES <file>...] [HEADERS <file>...]
#              [LINK <target>...])
#   Makes vraxeg_<name> (alias vraxeg::<name>) from SOURCES, or from every
#   src/<dir>/*.cc not claimed by another layer, with the headers HEADERS,
#   or every src/<dir>/*.h not claimed, under its root. LINK is PUBLIC.
set(VRAXEG_LAYER_ROOT ${PROJECT_BINARY_DIR}/layer-include)
set_property(GLOBAL PROPERTY VRAXEG_LAYERS "")

# Files listed by a layer's SOURCES or HEADERS are not picked up by the
# globs of the others.
function(vraxeg_claim_files)
  foreach(file ${ARGN})
    set_property(GLOBAL APPEND PROPERTY VRAXEG_CLAIMED_FILES ${PROJECT_SOURCE_DIR}/${file})
  endforeach()
endfunction()

function(vraxeg_layer name)
  cmake_parse_arguments(PARSE_ARGV 1 L "" "" "DIRS;SOURCES;HEADERS;LINK")
  get_property(claimed GLOBAL PROPERTY VRAXEG_CLAIMED_FILES)
  set(sources "")
  set(headers "")
  if(L_SOURCES)
    list(TRANSFORM L_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/ OUTPUT_VARIABLE sources)
  endif()
  if(L_HEADERS)
    list(TRANSFORM L_HEADERS PREPEND ${PROJECT_SOURCE_DIR}/ OUTPUT_VARIABLE headers)
  endif()
  foreach(dir ${L_DIRS})
    if(NOT L_SOURCES)
      file(GLOB found CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${dir}/*.cc)
      list(APPEND sources ${found})
    endif()
    if(NOT L_HEADERS)
      file(GLOB found CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${dir}/*.h)
      list(APPEND headers ${found})
    endif()
  endforeach()
  if(claimed AND NOT L_SOURCES)
    list(REMOVE_ITEM sources ${claimed})
  endif()
  if(claimed AND NOT L_HEADERS)
    list(REMOVE_ITEM headers ${claimed})
  endif()

  # The root is rebuilt at every configure, so a header that left the
  # layer leaves its root too.
  set(root ${VRAXEG_LAYER_ROOT}/${name})
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root})
  foreach(header ${headers})
    file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR}/src ${header})
    get_filename_component(subdir ${relative} DIRECTORY)
    file(MAKE_DIRECTORY ${root}/${subdir})
    file(CREATE_LINK ${header} ${root}/${relative} SYMBOLIC)
  endforeach()

  add_library(vraxeg_${name} STATIC ${sources})
  add_library(vraxeg::${name} ALIAS vraxeg_${name})
  target_include_directories(vraxeg_${name} PUBLIC ${PROJECT_SOURCE_DIR}/include ${root})
  target_link_libraries(vraxeg_${name} PUBLIC ${L_LINK})
  # Unused routines and data can then be dropped from the shared library.
  target_compile_options(vraxeg_${name} PRIVATE -ffunction-sections -fdata-sections)
  set(deps "")
  foreach(item ${L_LINK})
    if(item MATCHES "^vraxeg::(.+)$")
      list(APPEND deps ${CMAKE_MATCH_1})
    endif()
  endforeach()
  set_property(GLOBAL APPEND PROPERTY VRAXEG_LAYERS ${name})
  set_property(TARGET vraxeg_${name} PROPERTY VRAXEG_LAYER_DEPS ${deps})
endfunction()

# vraxeg_layer_specs(<var> <format>) sets var to one "<name>...:<dep>,<dep>"
# word per layer; format is "NAME" or "NAME=ARCHIVE" for the first part.
function(vraxeg_layer_specs var format)
  get_property(layers GLOBAL PROPERTY VRAXEG_LAYERS)
  set(specs "")
  foreach(layer ${layers})
    get_property(deps TARGET vraxeg_${layer} PROPERTY VRAXEG_LAYER_DEPS)
    list(JOIN deps "," deps)
    if(format STREQUAL "NAME=ARCHIVE")
      list(APPEND specs "${layer}=$<TARGET_FILE:vraxeg_${layer}>:${deps}")
    else()
      list(APPEND specs "${layer}:${deps}")
    endif()
  endforeach()
  set(${var} ${specs} PARENT_SCOPE)
endfunction()
