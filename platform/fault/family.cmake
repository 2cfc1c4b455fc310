# A fault translated into an exception unwinds through the frame that faulted.
# The layer's own code is built so that a trapping instruction can throw (a bad
# pointer handed to a platform call then unwinds with the call's cleanups, locks
# released); the common runtime passes the same option on to every program.
target_compile_options(platform PRIVATE -fnon-call-exceptions)

# The fault tests take hardware faults inside try blocks and destructors' scopes.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/fault_test.cpp
  PROPERTIES COMPILE_OPTIONS -fnon-call-exceptions)
