# The map check: every module of core/ and app/ (a header, or a .cpp without one) has its one
# line in the map, under the section of its folder, and every line there names a module that is.
#
#   cmake -DSOURCE_DIR=<source root> [-DMAP=<map file>] -P cmake/map_check.cmake
#
# A folder's section is a heading "### core/player/"; a module's line in it begins with its
# name, "- `player`: …". The map is docs/architecture.md unless MAP names another.
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "map_check: SOURCE_DIR is not set")
endif()
if(NOT MAP)
  set(MAP "${SOURCE_DIR}/docs/architecture.md")
endif()

file(STRINGS "${MAP}" lines REGEX "^(#+ |- `)")
set(section "")
set(named)
foreach(line IN LISTS lines)
  if(line MATCHES "^### ((core|app)(/[a-z0-9_]+)*)/$")
    set(section "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^#")
    set(section "")
  elseif(section AND line MATCHES "^- `([a-z0-9_]+)`")
    list(APPEND named "${section}/${CMAKE_MATCH_1}")
  endif()
endforeach()

file(GLOB_RECURSE files RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/core/*.h" "${SOURCE_DIR}/core/*.cpp"
     "${SOURCE_DIR}/app/*.h" "${SOURCE_DIR}/app/*.cpp")
set(modules)
foreach(file IN LISTS files)
  string(REGEX REPLACE "\\.(h|cpp)$" "" stem "${file}")
  list(APPEND modules "${stem}")
endforeach()
list(REMOVE_DUPLICATES modules)

set(missing ${modules})
if(named)
  list(REMOVE_ITEM missing ${named})
endif()
set(stale ${named})
if(modules)
  list(REMOVE_ITEM stale ${modules})
endif()
set(report "")
if(missing)
  list(SORT missing)
  list(JOIN missing "\n  " text)
  string(APPEND report "Modules the map does not name (a line under their folder's section):\n  ${text}\n")
endif()
if(stale)
  list(JOIN stale "\n  " text)
  string(APPEND report "Lines of the map that name no module:\n  ${text}\n")
endif()
if(report)
  message(FATAL_ERROR "${MAP}:\n${report}")
endif()
list(LENGTH modules count)
message(STATUS "The map names all ${count} modules.")
