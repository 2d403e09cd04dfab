# Dear ImGui, the interface toolkit, as the target clipwright_imgui.
#
# Source route: Debian's imgui source package, unpacked by scripts/fetch_imgui.sh into
# CLIPWRIGHT_IMGUI_SRC, is copied into the build tree at configure time and compiled with 32-bit
# characters (IMGUI_USE_WCHAR32) and the FreeType builder, together with its SDL2 and OpenGL3
# backends. Fallback route: the binary libimgui-dev, whose libimgui.a holds the backends but
# 16-bit characters; pkg-config names only -limgui, so FreeType, SDL2 and libdl are linked by name.
#
# Code tells the routes apart by CLIPWRIGHT_IMGUI_FROM_SOURCE (1 or 0).

if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(clipwright_cache_home "$ENV{XDG_CACHE_HOME}")
else()
  set(clipwright_cache_home "$ENV{HOME}/.cache")
endif()
# The folder the environment variable `env` names, else `name` in the cache home's clipwright/.
function(clipwright_cache_folder out env name)
  if(DEFINED ENV{${env}} AND NOT "$ENV{${env}}" STREQUAL "")
    set(${out} "$ENV{${env}}" PARENT_SCOPE)
  else()
    set(${out} "${clipwright_cache_home}/clipwright/${name}" PARENT_SCOPE)
  endif()
endfunction()
clipwright_cache_folder(clipwright_imgui_default CLIPWRIGHT_IMGUI_SRC imgui-src)
set(CLIPWRIGHT_IMGUI_SRC "${clipwright_imgui_default}" CACHE PATH
    "Unpacked imgui source package (scripts/fetch_imgui.sh)")
option(CLIPWRIGHT_IMGUI_BINARY "Use the binary libimgui-dev even where the source is there" OFF)

pkg_check_modules(FREETYPE REQUIRED IMPORTED_TARGET freetype2)

set(clipwright_imgui_files
  imgui.cpp imgui_draw.cpp imgui_tables.cpp imgui_widgets.cpp imgui_demo.cpp
  imgui.h imgui_internal.h imconfig.h imstb_rectpack.h imstb_textedit.h imstb_truetype.h
  backends/imgui_impl_sdl.cpp backends/imgui_impl_sdl.h
  backends/imgui_impl_opengl3.cpp backends/imgui_impl_opengl3.h backends/imgui_impl_opengl3_loader.h
  misc/freetype/imgui_freetype.cpp misc/freetype/imgui_freetype.h)
set(clipwright_imgui_complete TRUE)
foreach(f IN LISTS clipwright_imgui_files)
  if(NOT EXISTS "${CLIPWRIGHT_IMGUI_SRC}/${f}")
    set(clipwright_imgui_complete FALSE)
  endif()
endforeach()

add_library(clipwright_imgui INTERFACE)
if(clipwright_imgui_complete AND NOT CLIPWRIGHT_IMGUI_BINARY)
  # Our copy, so that the build never reads the cache folder after configuring.
  set(copy "${CMAKE_BINARY_DIR}/imgui")
  set(sources "")
  foreach(f IN LISTS clipwright_imgui_files)
    configure_file("${CLIPWRIGHT_IMGUI_SRC}/${f}" "${copy}/${f}" COPYONLY)
    if(f MATCHES "\\.cpp$")
      list(APPEND sources "${copy}/${f}")
    endif()
  endforeach()
  add_library(clipwright_imgui_source STATIC ${sources})
  target_include_directories(clipwright_imgui_source SYSTEM PUBLIC
    "${copy}" "${copy}/backends" "${copy}/misc/freetype")
  target_compile_definitions(clipwright_imgui_source PUBLIC
    IMGUI_USE_WCHAR32 IMGUI_ENABLE_FREETYPE)
  # Their code, their warnings.
  target_compile_options(clipwright_imgui_source PRIVATE -w)
  # The OpenGL3 backend's own loader writes one function pointer past its table (54 names, 53
  # places); it gets its GL functions from libepoxy instead, as the rest of the window does.
  set_source_files_properties("${copy}/backends/imgui_impl_opengl3.cpp" PROPERTIES
    COMPILE_DEFINITIONS IMGUI_IMPL_OPENGL_LOADER_CUSTOM
    COMPILE_OPTIONS "-include;epoxy/gl.h")
  target_link_libraries(clipwright_imgui_source PUBLIC PkgConfig::FREETYPE PkgConfig::SDL2 PkgConfig::EPOXY
                        ${CMAKE_DL_LIBS})
  target_link_libraries(clipwright_imgui INTERFACE clipwright_imgui_source)
  target_compile_definitions(clipwright_imgui INTERFACE CLIPWRIGHT_IMGUI_FROM_SOURCE=1)
  message(STATUS "Dear ImGui: built from Debian's source package in ${CLIPWRIGHT_IMGUI_SRC} (32-bit characters, FreeType)")
else()
  find_library(CLIPWRIGHT_IMGUI_LIBRARY imgui REQUIRED)
  find_path(CLIPWRIGHT_IMGUI_INCLUDE imgui.h PATH_SUFFIXES imgui REQUIRED)
  target_include_directories(clipwright_imgui SYSTEM INTERFACE
    "${CLIPWRIGHT_IMGUI_INCLUDE}" "${CLIPWRIGHT_IMGUI_INCLUDE}/backends")
  target_link_libraries(clipwright_imgui INTERFACE
    "${CLIPWRIGHT_IMGUI_LIBRARY}" PkgConfig::FREETYPE PkgConfig::SDL2 ${CMAKE_DL_LIBS} stb)
  target_compile_definitions(clipwright_imgui INTERFACE CLIPWRIGHT_IMGUI_FROM_SOURCE=0)
  if(CLIPWRIGHT_IMGUI_BINARY)
    set(why "CLIPWRIGHT_IMGUI_BINARY is on")
  else()
    set(why "the source package is not in ${CLIPWRIGHT_IMGUI_SRC} (run scripts/setup.sh)")
  endif()
  message(STATUS "Dear ImGui: ${why}; "
                 "using the binary libimgui-dev (16-bit characters: code points above U+FFFF draw as the fallback glyph)")
endif()
