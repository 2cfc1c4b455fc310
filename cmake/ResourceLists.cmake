# Resource lists: scripts that a library carries for a program's resource
# module, declared by the library and collected by the program.
#
# A library never makes or names a program's target. A library whose windows
# read their templates, strings and pictures from a program's module declares
# its scripts in a named list; the program that owns the module makes it from
# that list. The libraries are read before the programs (see the root
# CMakeLists.txt), so the list is complete when the program reads it.

# ob_declare_resources(LIST name SCRIPTS a.rc b.rc ...)
# Appends scripts to the list "name", in call order. Relative paths are taken
# from the calling folder.
function(ob_declare_resources)
  cmake_parse_arguments(R "" "LIST" "SCRIPTS" ${ARGN})
  if(NOT R_LIST OR NOT R_SCRIPTS)
    message(FATAL_ERROR "ob_declare_resources: LIST and SCRIPTS are required")
  endif()
  get_property(taken GLOBAL PROPERTY OB_RESOURCE_LIST_TAKEN_${R_LIST})
  if(taken)
    message(FATAL_ERROR "ob_declare_resources: the list ${R_LIST} was already taken by its module")
  endif()
  set(scripts)
  foreach(s ${R_SCRIPTS})
    get_filename_component(abs ${s} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND scripts ${abs})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY OB_RESOURCE_LIST_${R_LIST} ${scripts})
endfunction()

# ob_take_declared_resources(LIST name OUT var)
# Sets var to the scripts declared in the list "name" and closes the list: a
# later declaration would be missing from the module, so it is an error.
function(ob_take_declared_resources)
  cmake_parse_arguments(R "" "LIST;OUT" "" ${ARGN})
  if(NOT R_LIST OR NOT R_OUT)
    message(FATAL_ERROR "ob_take_declared_resources: LIST and OUT are required")
  endif()
  get_property(scripts GLOBAL PROPERTY OB_RESOURCE_LIST_${R_LIST})
  set_property(GLOBAL PROPERTY OB_RESOURCE_LIST_TAKEN_${R_LIST} TRUE)
  set(${R_OUT} ${scripts} PARENT_SCOPE)
endfunction()
