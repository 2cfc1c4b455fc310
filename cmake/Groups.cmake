# ob_add_group_folders(FIRST dir...): adds every folder of the current group that
# has a CMakeLists.txt: those named in FIRST in that order (they are needed by
# the others), then the rest by name. A new unit only needs its folder.
function(ob_add_group_folders)
  cmake_parse_arguments(G "" "" "FIRST" ${ARGN})
  file(GLOB lists CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  set(rest "")
  foreach(f ${lists})
    get_filename_component(dir ${f} DIRECTORY)
    get_filename_component(name ${dir} NAME)
    if(NOT name IN_LIST G_FIRST)
      list(APPEND rest ${name})
    endif()
  endforeach()
  list(SORT rest)
  foreach(name ${G_FIRST} ${rest})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${name}/CMakeLists.txt)
      add_subdirectory(${name})
    endif()
  endforeach()
endfunction()

# Libraries declare the scripts they carry for a program's resource module;
# the program collects them.
include(${CMAKE_CURRENT_LIST_DIR}/ResourceLists.cmake)
