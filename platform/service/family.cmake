# The supervisor program, beside the platform library where the manager calls
# look for it, and the small service program the tests install.
add_executable(kelvo-scm
  ${CMAKE_CURRENT_LIST_DIR}/tools/kelvo-scm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tools/service_table.cpp)
target_link_libraries(kelvo-scm PRIVATE platform)

add_executable(kelvo-test-service ${CMAKE_CURRENT_LIST_DIR}/testing/test-service.cpp)
target_link_libraries(kelvo-test-service PRIVATE platform)
add_dependencies(platform_tests kelvo-scm kelvo-test-service)

# The service tool of the system folder ("sc.exe"), beside the platform library
# where program paths of the system folder find it.
add_executable(kelvo-sc ${CMAKE_CURRENT_LIST_DIR}/tools/sc.cpp)
target_link_libraries(kelvo-sc PRIVATE platform)
set_target_properties(kelvo-sc PROPERTIES OUTPUT_NAME sc)
add_dependencies(platform_tests kelvo-sc)
