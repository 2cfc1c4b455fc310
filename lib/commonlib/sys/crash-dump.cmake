# Every program that links the common runtime translates hardware faults into
# CObError: a trapping instruction must be able to throw, in its own code and in
# the runtime's, so the option travels with the library.
target_compile_options(commonlib PUBLIC -fnon-call-exceptions)

# The program the crash dump tests copy into a folder of their own and run there,
# so that its "Dump" folder is theirs alone.
add_executable(crash-probe ${CMAKE_CURRENT_LIST_DIR}/testing/crash-probe.cpp)
target_link_libraries(crash-probe PRIVATE commonlib)
add_dependencies(commonlib_tests crash-probe)
