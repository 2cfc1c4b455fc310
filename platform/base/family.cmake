# The test kit every test program links (ob_add_test): its main gives the program
# a machine root of its own and stops any test that finds itself on the machine's
# default root; CMachineRoot makes a further root for one test or one case.
add_library(test_kit STATIC ${CMAKE_CURRENT_LIST_DIR}/testing/machine-root.cpp
            ${CMAKE_CURRENT_LIST_DIR}/testing/test-main.cpp ${CMAKE_CURRENT_LIST_DIR}/testing/test-user.cpp
            ${CMAKE_CURRENT_LIST_DIR}/testing/program-end.cpp ${CMAKE_CURRENT_LIST_DIR}/testing/fault-kit.cpp)
target_link_libraries(test_kit PUBLIC platform GTest::gtest)

# The profile (INI) reader under the window programs' layouts, fuzzed (fuzz
# builds only).
include(${PROJECT_SOURCE_DIR}/cmake/Fuzzing.cmake)
ob_add_fuzzer(NAME profile_ini_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/testing/profile_fuzz.cpp LIBS platform
              CORPUS ${CMAKE_CURRENT_LIST_DIR}/testing/fuzz-corpus-profile)
