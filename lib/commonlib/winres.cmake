# The common resource module of the product, and what the tests of the resource
# unit need: resources of the test program, a probe program run under the
# names of the product's programs.
ob_add_resource_module(NAME kelvo-res SCRIPTS ${PROJECT_SOURCE_DIR}/res/kelvo-res.rc)

ob_add_resources(TARGET commonlib_tests SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/testing/commonlib_tests.rc)
add_dependencies(commonlib_tests kelvo-res)

add_executable(winres-probe ${CMAKE_CURRENT_LIST_DIR}/testing/winres_probe.cpp)
target_link_libraries(winres-probe PRIVATE commonlib)
ob_add_resources(TARGET winres-probe SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/testing/winres_probe.rc)
add_dependencies(commonlib_tests winres-probe)
