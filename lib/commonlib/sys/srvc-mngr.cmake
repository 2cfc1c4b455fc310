# The service manager tests install the platform's test service program and
# talk to the supervisor, both built beside the test programs.
add_dependencies(commonlib_tests kelvo-scm kelvo-test-service)
