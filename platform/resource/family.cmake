# Resources: the resource compiler, built first, and the functions that give a
# module its resources. Every module that carries resources gets one generated
# source holding the blob compiled from all its scripts.

add_executable(ob-rc ${CMAKE_CURRENT_LIST_DIR}/tools/ob-rc.cpp)
target_include_directories(ob-rc PRIVATE ${PROJECT_SOURCE_DIR})
set_target_properties(ob-rc PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)

# ob_add_resources(TARGET target SCRIPTS a.rc b.rc ...)
# Adds resource scripts to a program or library. May be called again, from any
# folder, to add more scripts to the same module; the first call must come from
# the folder that made the target. Relative script paths are taken from the
# calling folder.
function(ob_add_resources)
  cmake_parse_arguments(R "" "TARGET" "SCRIPTS" ${ARGN})
  if(NOT R_TARGET OR NOT R_SCRIPTS)
    message(FATAL_ERROR "ob_add_resources: TARGET and SCRIPTS are required")
  endif()
  set(scripts)
  foreach(s ${R_SCRIPTS})
    get_filename_component(abs ${s} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND scripts ${abs})
  endforeach()
  get_target_property(ready ${R_TARGET} OB_RESOURCES_READY)
  set_property(TARGET ${R_TARGET} APPEND PROPERTY OB_RESOURCE_SCRIPTS ${scripts})
  if(NOT ready)
    set(out ${CMAKE_BINARY_DIR}/resources/${R_TARGET}.res.cpp)
    set(list "$<TARGET_PROPERTY:${R_TARGET},OB_RESOURCE_SCRIPTS>")
    # ob-rc names in a depfile the files the scripts' sections read (bitmaps,
    # icons, [file] sections), so changing one of them remakes the module.
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/resources
      COMMAND ob-rc --output ${out} --depfile ${out}.d ${list}
      DEPENDS ob-rc ${list}
      DEPFILE ${out}.d
      COMMAND_EXPAND_LISTS VERBATIM
      COMMENT "Compiling the resources of ${R_TARGET}")
    target_sources(${R_TARGET} PRIVATE ${out})
    set_target_properties(${R_TARGET} PROPERTIES OB_RESOURCES_READY TRUE)
  endif()
endfunction()

# ob_add_resource_module(NAME name SCRIPTS a.rc ...)
# A resource-only module "<name>.so" in the programs' folder: the file the
# Windows name "<name>.dll" maps to.
function(ob_add_resource_module)
  cmake_parse_arguments(R "" "NAME" "SCRIPTS" ${ARGN})
  add_library(${R_NAME} MODULE)
  set_target_properties(${R_NAME} PROPERTIES PREFIX "" SUFFIX ".so" LINKER_LANGUAGE CXX)
  ob_add_resources(TARGET ${R_NAME} SCRIPTS ${R_SCRIPTS})
endfunction()

# Test support of the module and resource families: resources of the test
# program itself and a library the tests load by its Windows name.
ob_add_resources(TARGET platform_tests SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/testing/platform_tests.rc)
add_library(module-probe MODULE ${PROJECT_SOURCE_DIR}/platform/module/testing/module_probe.cpp)
set_target_properties(module-probe PROPERTIES PREFIX "" SUFFIX ".so")
ob_add_resources(TARGET module-probe SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/testing/module_probe.rc)
add_dependencies(platform_tests module-probe)
target_compile_definitions(platform_tests PRIVATE OB_RC_PATH="$<TARGET_FILE:ob-rc>")
add_dependencies(platform_tests ob-rc)
