# The layers of the program as libraries whose include paths expose only what lies below them.
#
#   clipwright_layer(<target> FOLDERS <folder>...)
#   clipwright_layer(<target> FILES <stem>...)
#
# makes the static library <target> of the .cpp files directly in those folders (or of the
# stems' .cpp files: "app/startup/window" for window.cpp and window.h), and its include folder
# build/layers/<target>: links to those folders (or to the stems' headers) at the same path from
# the source root, public, so that the layers that link <target> see them too. The source root
# is on no layer's include path: a layer finds only its own headers and those of the layers it
# links, and an include the wrong way names a file that is not there.

function(clipwright_layer_dir target out)
  set(${out} "${CMAKE_BINARY_DIR}/layers/${target}" PARENT_SCOPE)
endfunction()

# Links <dir>/<rel> to the source tree's <rel>.
function(clipwright_layer_link dir rel)
  get_filename_component(parent "${dir}/${rel}" DIRECTORY)
  file(MAKE_DIRECTORY "${parent}")
  file(CREATE_LINK "${CMAKE_SOURCE_DIR}/${rel}" "${dir}/${rel}" SYMBOLIC)
endfunction()

function(clipwright_layer target)
  cmake_parse_arguments(L "" "" "FOLDERS;FILES" ${ARGN})
  clipwright_layer_dir(${target} dir)
  # Links the layer no longer has go with the folder (a link is removed, never what it names).
  file(REMOVE_RECURSE "${dir}")
  set(sources)
  foreach(folder IN LISTS L_FOLDERS)
    file(GLOB found CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/${folder}/*.cpp")
    list(APPEND sources ${found})
    clipwright_layer_link("${dir}" "${folder}")
  endforeach()
  foreach(stem IN LISTS L_FILES)
    if(EXISTS "${CMAKE_SOURCE_DIR}/${stem}.cpp")
      list(APPEND sources "${CMAKE_SOURCE_DIR}/${stem}.cpp")
    endif()
    if(EXISTS "${CMAKE_SOURCE_DIR}/${stem}.h")
      clipwright_layer_link("${dir}" "${stem}.h")
    endif()
  endforeach()
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC "${dir}")
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE "${dir}")
  endif()
  set_property(GLOBAL APPEND PROPERTY CLIPWRIGHT_LAYER_SOURCES ${sources})
endfunction()

# Fails the configuration when a .cpp below <folder> belongs to no layer (`except` aside).
function(clipwright_layers_cover folder)
  file(GLOB_RECURSE all CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/${folder}/*.cpp")
  get_property(placed GLOBAL PROPERTY CLIPWRIGHT_LAYER_SOURCES)
  list(REMOVE_ITEM all ${placed} ${ARGN})
  if(all)
    list(JOIN all "\n  " left)
    message(FATAL_ERROR "These files belong to no layer (app/CMakeLists.txt):\n  ${left}")
  endif()
endfunction()

# The layer check: a CTest entry Layers.<name> that compiles one file holding only
# `#include "<header>"` with <layer>'s include path. With SEES it must compile; otherwise it
# must fail for want of that header. The probes build one at a time, in the build tree's own
# build tool, since they share it.
function(clipwright_layer_probe name layer header)
  cmake_parse_arguments(P "SEES" "" "" ${ARGN})
  set(target layer_probe_${name})
  set(source "${CMAKE_BINARY_DIR}/layers/probes/${name}.cpp")
  file(CONFIGURE OUTPUT "${source}" CONTENT "#include \"${header}\"\n")
  add_library(${target} OBJECT EXCLUDE_FROM_ALL "${source}")
  target_link_libraries(${target} PRIVATE ${layer})
  add_test(NAME Layers.${name} COMMAND ${CMAKE_COMMAND} --build "${CMAKE_BINARY_DIR}" --target ${target})
  set_tests_properties(Layers.${name} PROPERTIES RESOURCE_LOCK clipwright_build_tree TIMEOUT 300)
  if(NOT P_SEES)
    string(REGEX REPLACE "([][+.*()^$?|\\\\])" "\\\\\\1" quoted "${header}")
    set_tests_properties(Layers.${name} PROPERTIES PASS_REGULAR_EXPRESSION "${quoted}: No such file or directory")
  endif()
endfunction()
