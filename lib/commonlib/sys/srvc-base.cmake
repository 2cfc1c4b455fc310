# The service host tests run a small service program built on it under the
# platform's supervisor.
add_executable(srvc-base-probe ${CMAKE_CURRENT_LIST_DIR}/testing/srvc-base-probe.cpp)
target_link_libraries(srvc-base-probe PRIVATE commonlib)
add_dependencies(commonlib_tests srvc-base-probe)
