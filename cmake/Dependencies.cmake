# Libraries from Debian's packages. Boost 1.81 is installed beside the default one;
# its CMake package is asked for by exact version.
find_package(Boost 1.81.0 EXACT REQUIRED CONFIG COMPONENTS
  system thread filesystem iostreams locale date_time program_options regex json)
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(GTest REQUIRED)
pkg_check_modules(CRYPTOPP REQUIRED IMPORTED_TARGET libcrypto++)
pkg_check_modules(KRB5 REQUIRED IMPORTED_TARGET krb5 krb5-gssapi)
pkg_check_modules(ZMQ REQUIRED IMPORTED_TARGET libzmq)
# Cryptoki declarations only: PKCS#11 libraries are loaded at run time.
pkg_check_modules(P11KIT REQUIRED p11-kit-1)
