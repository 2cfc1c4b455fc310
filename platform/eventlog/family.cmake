# The event log's entries also go to the system journal (journal.cpp).
target_link_libraries(platform PRIVATE PkgConfig::SYSTEMD)
