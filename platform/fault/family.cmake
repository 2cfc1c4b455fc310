# The fault tests take hardware faults inside try blocks and destructors' scopes:
# that code must be built so that trapping instructions can throw.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/fault_test.cpp
  PROPERTIES COMPILE_OPTIONS -fnon-call-exceptions)
