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

# ob_wait_for_declared_module(LIST name TARGETS t ...)
# The targets (a library's tests and test hosts that load the program's module at
# run time) are built after the module made from the list "name", without
# naming it.
function(ob_wait_for_declared_module)
  cmake_parse_arguments(R "" "LIST" "TARGETS" ${ARGN})
  if(NOT R_LIST OR NOT R_TARGETS)
    message(FATAL_ERROR "ob_wait_for_declared_module: LIST and TARGETS are required")
  endif()
  get_property(taken GLOBAL PROPERTY OB_RESOURCE_LIST_TAKEN_${R_LIST})
  if(taken)
    message(FATAL_ERROR "ob_wait_for_declared_module: the list ${R_LIST} was already taken by its module")
  endif()
  set_property(GLOBAL APPEND PROPERTY OB_RESOURCE_LIST_WAITERS_${R_LIST} ${R_TARGETS})
endfunction()

# ob_add_declared_resource_module(NAME module LIST name SCRIPTS root.rc ...)
# Makes the resource module "<module>.so" from the given scripts followed by those
# declared in the list "name", and closes the list: a later declaration would be
# missing from the module, so it is an error. The targets waiting for the list
# are built after the module. More scripts may be added to the module with
# ob_add_resources.
function(ob_add_declared_resource_module)
  cmake_parse_arguments(R "" "NAME;LIST" "SCRIPTS" ${ARGN})
  if(NOT R_NAME OR NOT R_LIST)
    message(FATAL_ERROR "ob_add_declared_resource_module: NAME and LIST are required")
  endif()
  get_property(declared GLOBAL PROPERTY OB_RESOURCE_LIST_${R_LIST})
  get_property(waiters GLOBAL PROPERTY OB_RESOURCE_LIST_WAITERS_${R_LIST})
  set_property(GLOBAL PROPERTY OB_RESOURCE_LIST_TAKEN_${R_LIST} TRUE)
  ob_add_resource_module(NAME ${R_NAME} SCRIPTS ${R_SCRIPTS} ${declared})
  foreach(t ${waiters})
    add_dependencies(${t} ${R_NAME})
  endforeach()
endfunction()
