# The window layer: windows, message queues, dialogs, controls and drawing, as a
# shared library of its own (libkelvo-ui.so). Only window programs link it, so the
# services and command-line tools load neither it nor the drawing libraries under
# it. It sits on the platform library and, like it, exists once per process: the
# window table and the thread queues are process-wide.
file(GLOB_RECURSE UI_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
set(UI_TESTS ${UI_SOURCES})
list(FILTER UI_SOURCES EXCLUDE REGEX "(_test|_testmain|/testing/.*)\\.cpp$")
# The test program also takes the test support sources under testing/.
list(FILTER UI_TESTS INCLUDE REGEX "(_test|/testing/[^/]+)\\.cpp$")

add_library(ui SHARED ${UI_SOURCES})
set_target_properties(ui PROPERTIES OUTPUT_NAME kelvo-ui)
# The X11 display: XCB with shared memory, XKB and cursors, and xkbcommon for the
# keyboard's layouts.
target_link_libraries(ui PUBLIC platform PRIVATE PkgConfig::UI_DRAWING PkgConfig::UI_X11)

# The display tests drive their own Xvfb through a second client with XTest.
ob_add_test(NAME ui_tests SOURCES ${UI_TESTS} LIBS ui PkgConfig::UI_DRAWING PkgConfig::UI_X11_TESTS)
# Pixel tests draw text with one pinned font family, chosen by a fontconfig file of
# their own, and compare with the golden images beside them.
target_compile_definitions(ui_tests PRIVATE
  UI_TEST_DATA="${CMAKE_CURRENT_LIST_DIR}/testing/data"
  UI_TEST_FONTS_CONF="${CMAKE_CURRENT_LIST_DIR}/testing/fonts.conf"
  # Each screenshot test keeps what it drew (and a difference image on a mismatch) here.
  UI_TEST_SHOTS="${CMAKE_BINARY_DIR}/ui-screenshots")
ob_add_resources(TARGET ui_tests SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/testing/ui_tests.rc)

# The GUI bench of the window programs' tests (testing/bench.h), with the golden
# comparison, and a tiny window program its own tests drive.
add_library(ui_bench STATIC ${CMAKE_CURRENT_LIST_DIR}/testing/bench.cpp ${CMAKE_CURRENT_LIST_DIR}/testing/golden.cpp)
target_link_libraries(ui_bench PUBLIC ui test_kit GTest::gtest PkgConfig::UI_X11_TESTS PRIVATE PkgConfig::UI_DRAWING)
target_compile_definitions(ui_bench PRIVATE UI_BENCH_FONTS_CONF="${CMAKE_CURRENT_LIST_DIR}/testing/fonts.conf")
add_executable(ui-bench-window ${CMAKE_CURRENT_LIST_DIR}/testing/bench/bench-window.cpp)
target_link_libraries(ui-bench-window PRIVATE ui)
# The control look-up's window program, which the look-up's tests (in ui_tests)
# start on the bench.
add_executable(ui-bench-controls ${CMAKE_CURRENT_LIST_DIR}/testing/bench/bench-controls.cpp)
target_link_libraries(ui-bench-controls PRIVATE ui)
add_dependencies(ui_tests ui-bench-controls)
target_compile_definitions(ui_tests PRIVATE BENCH_CONTROLS="$<TARGET_FILE:ui-bench-controls>")
