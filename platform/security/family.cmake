# The credentials of an impersonated local RPC caller, read by the Kerberos code
# inside a real call from another process: a test program of its own, as it needs
# the Kerberos library and a throw-away KDC realm.
ob_add_test(NAME security_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/testing/caller_credentials_check.cpp
            LIBS kerberos kdc_fixture platform)
