# A second process that opens a control device, as another user when asked.
add_executable(device_probe ${CMAKE_CURRENT_LIST_DIR}/testing/device_probe.cpp)
target_link_libraries(device_probe PRIVATE platform)
add_dependencies(platform_tests device_probe)
target_compile_definitions(platform_tests PRIVATE DEVICE_PROBE="$<TARGET_FILE:device_probe>")
