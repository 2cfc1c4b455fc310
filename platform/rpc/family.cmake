# A second process for the local RPC tests (the tests start it to call a served
# interface and to hold an endpoint).
add_executable(rpc_test_helper ${CMAKE_CURRENT_LIST_DIR}/testing/rpc_test_helper.cpp)
target_link_libraries(rpc_test_helper PRIVATE platform)
add_dependencies(platform_tests rpc_test_helper)
target_compile_definitions(platform_tests PRIVATE RPC_TEST_HELPER="$<TARGET_FILE:rpc_test_helper>")

# What any local user can send to an endpoint, fuzzed (fuzz builds only).
include(${PROJECT_SOURCE_DIR}/cmake/Fuzzing.cmake)
ob_add_fuzzer(NAME rpc_framing_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/testing/framing_fuzz.cpp LIBS platform
              CORPUS ${CMAKE_CURRENT_LIST_DIR}/testing/fuzz-corpus)
