# A shared library with its own copy of the common runtime, loaded by the
# logger's tests to check that every module of a process writes through one
# logger. Its copy stays private: nothing of commonlib is exported from it.
add_library(log_test_module SHARED ${CMAKE_CURRENT_LIST_DIR}/testing/log-test-module.cpp)
target_link_libraries(log_test_module PRIVATE commonlib)
set_target_properties(log_test_module PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
target_link_options(log_test_module PRIVATE -Wl,--exclude-libs,ALL)
add_dependencies(commonlib_tests log_test_module)
target_compile_definitions(commonlib_tests PRIVATE OB_LOG_TEST_MODULE="$<TARGET_FILE:log_test_module>")

# A short program that logs a few lines and leaves at once, for the tests of a
# rotation that must be complete before the program can exit.
add_executable(log_test_child ${CMAKE_CURRENT_LIST_DIR}/testing/log-test-child.cpp)
target_link_libraries(log_test_child PRIVATE commonlib)
add_dependencies(commonlib_tests log_test_child)
target_compile_definitions(commonlib_tests PRIVATE OB_LOG_TEST_CHILD="$<TARGET_FILE:log_test_child>")
