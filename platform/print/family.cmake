# Printing goes to the user's CUPS server through libcups.
target_link_libraries(platform PRIVATE Cups::Cups)

# A CUPS server of a test's own with a PDF printer whose output folder is the
# test's (testing/cups-server.h); the window programs' print tests use it too.
add_library(cups_fixture STATIC ${CMAKE_CURRENT_LIST_DIR}/testing/cups-server.cpp)
target_link_libraries(cups_fixture PUBLIC platform PRIVATE Cups::Cups)
# The print tests make their Russian document as the report engine does.
target_link_libraries(platform_tests PRIVATE cups_fixture PkgConfig::UI_DRAWING)
