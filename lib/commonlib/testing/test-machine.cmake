# The per-program test machine that tests of the later folders link.
add_library(test_machine STATIC ${CMAKE_CURRENT_LIST_DIR}/test-machine.cpp)
target_link_libraries(test_machine PUBLIC commonlib test_kit GTest::gtest)
