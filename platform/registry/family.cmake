# The registry keeps its roots in SQLite databases under the machine root.
target_link_libraries(platform PRIVATE SQLite::SQLite3)

# A second process for the registry tests: writes values on command, so the
# tests can share a store across processes and kill a writer mid-way.
add_executable(registry_test_child ${CMAKE_CURRENT_LIST_DIR}/testing/registry_child.cpp)
target_link_libraries(registry_test_child PRIVATE platform)
add_dependencies(platform_tests registry_test_child)
target_compile_definitions(platform_tests PRIVATE
  REGISTRY_TEST_CHILD="$<TARGET_FILE:registry_test_child>")

# The registry tool of the system folder ("reg.exe"), beside the platform library.
add_executable(kelvo-reg ${CMAKE_CURRENT_LIST_DIR}/tools/reg.cpp)
target_link_libraries(kelvo-reg PRIVATE platform)
set_target_properties(kelvo-reg PROPERTIES OUTPUT_NAME reg)
add_dependencies(platform_tests kelvo-reg)
# The tests write a store in an older schema directly.
target_link_libraries(platform_tests PRIVATE SQLite::SQLite3)

# The registry's text import, fuzzed through the tool's own code (fuzz builds only).
include(${PROJECT_SOURCE_DIR}/cmake/Fuzzing.cmake)
ob_add_fuzzer(NAME reg_import_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/tools/testing/reg-import_fuzz.cpp LIBS platform
              CORPUS ${CMAKE_CURRENT_LIST_DIR}/tools/testing/fuzz-corpus-import)
