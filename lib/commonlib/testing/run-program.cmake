# Running a program as a child process from a test, with its streams and status.
add_library(test_process STATIC ${CMAKE_CURRENT_LIST_DIR}/run-program.cpp)
target_link_libraries(test_process PUBLIC commonlib)
