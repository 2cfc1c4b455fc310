# The IP Helper calls talk to the kernel over rtnetlink through libmnl.
target_link_libraries(platform PRIVATE PkgConfig::MNL)
# The domain controller locator asks the DNS through the resolver library.
target_link_libraries(platform PRIVATE resolv)
target_link_libraries(platform_tests PRIVATE dns_standin)
# DsGetDcNameW reads the realms of the Kerberos configuration through the
# Kerberos library's own profile reader.
target_link_libraries(platform PRIVATE PkgConfig::KRB5)
