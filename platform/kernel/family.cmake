# A helper program for the kernel objects' cross-process tests: the tests start it
# (fork and exec) to act on named objects from another process.
add_executable(kernel_test_helper ${CMAKE_CURRENT_LIST_DIR}/testing/kernel_test_helper.cpp)
target_link_libraries(kernel_test_helper PRIVATE platform)
add_dependencies(platform_tests kernel_test_helper)
target_compile_definitions(platform_tests PRIVATE KERNEL_TEST_HELPER="$<TARGET_FILE:kernel_test_helper>")
