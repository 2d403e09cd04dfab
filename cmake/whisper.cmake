# whisper.cpp, the embedded speech engine's library. Sets CLIPWRIGHT_WHISPER_TARGET (empty when
# none is found) and, for the cache copy, CLIPWRIGHT_WHISPER_PREFIX.
#
# First route: the static build that scripts/fetch_whisper.sh leaves in CLIPWRIGHT_WHISPER_DIR
# (default ~/.cache/clipwright/whisper-1.8.7), taken before any copy on the system; its own CMake
# and pkg-config files name neither the processor back end nor the link order, so the imported
# target is made here. Fallback: a system copy through pkg-config ("whisper") or its CMake package.
# Without either the engine reports itself unavailable. CLIPWRIGHT_WHISPER=OFF builds without it
# even where it is there.
#
# The library is built once, without the sanitizers, and both builds link that one copy: the
# sanitizer build instruments our code around it (the samples we hand it, the callbacks it calls,
# the states we free), not the inner loops of its matrix code, which would only make every test
# that transcribes several times slower.

# clipwright_cache_folder is cmake/imgui.cmake's, included before this file.
option(CLIPWRIGHT_WHISPER "Use whisper.cpp for the embedded speech engine when it is found" ON)
clipwright_cache_folder(clipwright_whisper_default CLIPWRIGHT_WHISPER_DIR whisper-1.8.7)
set(CLIPWRIGHT_WHISPER_DIR "${clipwright_whisper_default}" CACHE PATH
    "whisper.cpp built by scripts/fetch_whisper.sh")

set(CLIPWRIGHT_WHISPER_TARGET "")
set(CLIPWRIGHT_WHISPER_PREFIX "")
if(CLIPWRIGHT_WHISPER)
  set(dir "${CLIPWRIGHT_WHISPER_DIR}")
  set(parts whisper ggml ggml-cpu ggml-base)
  set(complete TRUE)
  foreach(f include/whisper.h include/ggml.h .built)
    if(NOT EXISTS "${dir}/${f}")
      set(complete FALSE)
    endif()
  endforeach()
  foreach(p IN LISTS parts)
    if(NOT EXISTS "${dir}/lib/lib${p}.a")
      set(complete FALSE)
    endif()
  endforeach()
  if(complete)
    add_library(clipwright_whisper INTERFACE IMPORTED)
    target_include_directories(clipwright_whisper SYSTEM INTERFACE "${dir}/include")
    # In the order the static archives need each other.
    foreach(p IN LISTS parts)
      target_link_libraries(clipwright_whisper INTERFACE "${dir}/lib/lib${p}.a")
    endforeach()
    target_link_libraries(clipwright_whisper INTERFACE Threads::Threads m ${CMAKE_DL_LIBS})
    set(CLIPWRIGHT_WHISPER_TARGET clipwright_whisper)
    set(CLIPWRIGHT_WHISPER_PREFIX "${dir}")
    message(STATUS "whisper.cpp: the build in ${dir}: the embedded speech engine is built")
  else()
    pkg_check_modules(WHISPER QUIET IMPORTED_TARGET whisper)
    if(WHISPER_FOUND)
      set(CLIPWRIGHT_WHISPER_TARGET PkgConfig::WHISPER)
    else()
      find_package(whisper CONFIG QUIET)
      if(TARGET whisper)
        set(CLIPWRIGHT_WHISPER_TARGET whisper)
      endif()
    endif()
    if(CLIPWRIGHT_WHISPER_TARGET)
      message(STATUS "whisper.cpp: the system's copy: the embedded speech engine is built")
    else()
      message(STATUS "whisper.cpp: not in ${dir} (run scripts/setup.sh) nor on the system: "
                     "the embedded speech engine reports itself unavailable")
    endif()
  endif()
endif()
