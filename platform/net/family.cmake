# The IP Helper calls talk to the kernel over rtnetlink through libmnl.
pkg_check_modules(MNL REQUIRED IMPORTED_TARGET libmnl)
target_link_libraries(platform PRIVATE PkgConfig::MNL)
