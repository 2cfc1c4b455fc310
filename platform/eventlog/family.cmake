# The event log's files are appended by any program of the machine's accounts;
# their reader is fuzzed (fuzz builds only).
include(${PROJECT_SOURCE_DIR}/cmake/Fuzzing.cmake)
ob_add_fuzzer(NAME eventlog_read_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/testing/eventlog_fuzz.cpp LIBS platform
              CORPUS ${CMAKE_CURRENT_LIST_DIR}/testing/fuzz-corpus)
# The event log's entries also go to the system journal (journal.cpp).
target_link_libraries(platform PRIVATE PkgConfig::SYSTEMD)
