enable_testing()
# The test programs' own code compiles at this level (see ob_add_test).
set(OB_TEST_OPTIMIZE -Og CACHE STRING "Optimisation of the test programs' own code")
include(${CMAKE_CURRENT_LIST_DIR}/Pch.cmake)
include(GoogleTest)

# Sanitized builds run several times slower: scripts/sanitize.sh scales every
# test's time-out by OB_TEST_TIMEOUT_SCALE (1 elsewhere).
set(OB_TEST_TIMEOUT_SCALE 1 CACHE STRING "Factor applied to every test's time-out")

# ob_test_timeout(VAR seconds): the time-out of a test in this build.
function(ob_test_timeout var seconds)
  math(EXPR scaled "${seconds} * ${OB_TEST_TIMEOUT_SCALE}")
  set(${var} ${scaled} PARENT_SCOPE)
endfunction()

# ob_add_test(NAME name SOURCES ... LIBS ...): one test program per unit family,
# each TEST registered with CTest on its own so the run spreads over all cores.
# A folder may set OB_TEST_ENVIRONMENT (VAR=value;...) for the tests of its
# programs and of its subfolders'.
function(ob_add_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} test_kit GTest::gtest GTest::gmock)
  # A test program's own code is checked, never timed: it compiles at the
  # debugging level, two to three times faster than -O2 for the large tables of
  # cases. The code under test keeps the build's level in its libraries.
  target_compile_options(${T_NAME} PRIVATE ${OB_TEST_OPTIMIZE})
  if(OB_PCH)
    target_precompile_headers(${T_NAME} REUSE_FROM pch-test-host)
  endif()
  ob_test_timeout(timeout 300)
  ob_test_timeout(discovery 60)
  set(properties TIMEOUT ${timeout})
  if(OB_TEST_ENVIRONMENT)
    list(APPEND properties ENVIRONMENT "${OB_TEST_ENVIRONMENT}")
  endif()
  gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT ${discovery}
    PROPERTIES ${properties})
endfunction()

# ob_unit_sources(DIR SOURCES_VAR TESTS_VAR): the .cpp files of one folder (not its
# subfolders) split into a library's sources and its tests (*_test.cpp); fuzz
# targets (*_fuzz.cpp) and test mains (*_testmain.cpp) belong to neither.
function(ob_unit_sources dir out_sources out_tests)
  file(GLOB all CONFIGURE_DEPENDS ${dir}/*.cpp)
  set(tests ${all})
  list(FILTER all EXCLUDE REGEX "(_test|_fuzz|_testmain)\\.cpp$")
  list(FILTER tests INCLUDE REGEX "_test\\.cpp$")
  set(${out_sources} ${all} PARENT_SCOPE)
  set(${out_tests} ${tests} PARENT_SCOPE)
endfunction()

# ob_add_one_process_test(NAME name PROGRAM program TESTS Suite.A Suite.B ...):
# the named tests of a test program run together in one process, as a run of
# the whole program has them (ctest otherwise runs each in a process of its
# own). For programs whose tests each start an X server: a test must not find
# the display, windows or state the one before it left. SHUFFLE_SEED runs them
# shuffled with that seed, for an order the program's own order does not give.
function(ob_add_one_process_test)
  cmake_parse_arguments(T "" "NAME;PROGRAM;SHUFFLE_SEED" "TESTS" ${ARGN})
  list(LENGTH T_TESTS count)
  if(count LESS 2)
    message(FATAL_ERROR "ob_add_one_process_test(${T_NAME}): name two tests or more")
  endif()
  list(JOIN T_TESTS ":" filter)
  set(order)
  if(DEFINED T_SHUFFLE_SEED)
    set(order --gtest_shuffle --gtest_random_seed=${T_SHUFFLE_SEED})
  endif()
  add_test(NAME ${T_NAME} COMMAND ${T_PROGRAM} --gtest_filter=${filter} ${order})
  ob_test_timeout(timeout 300)
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${timeout})
  if(OB_TEST_ENVIRONMENT)
    set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT "${OB_TEST_ENVIRONMENT}")
  endif()
endfunction()
