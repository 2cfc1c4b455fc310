# Every library the project takes from Debian's packages, looked up here and only
# here, each with what it is for. scripts/install-deps.sh puts the packages on a
# machine. The imported targets made here are seen by every folder below the top.

# Boost 1.81 is installed beside the default one; its CMake package is asked for
# by exact version. Headers (asio, uuid, property trees, algorithms) for many
# units; the compiled parts: system (the transport's error codes), thread (the
# principal library's threads), filesystem and locale (the common runtime, the
# management exports and admcli), date_time (the checksum files' times),
# program_options (the programs' command lines), regex (the log collector's,
# the database layer's and the role helpers' patterns), json (the widget
# framework's layout documents).
find_package(Boost 1.81.0 EXACT REQUIRED CONFIG COMPONENTS
  system thread filesystem locale date_time program_options regex json)
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
# The registry's roots (the platform) and the registry benchmark.
find_package(SQLite3 REQUIRED)
# Deflate: the common runtime, the node store's compressed containers, the ZIP
# writer, the packet engine and its packet-side stand-in.
find_package(ZLIB REQUIRED)
# Every unit's tests (GoogleTest and GoogleMock).
find_package(GTest REQUIRED)
# Digests and ciphers of the authentication service and its libraries.
pkg_check_modules(CRYPTOPP REQUIRED IMPORTED_TARGET libcrypto++)
# The Kerberos logins: the MIT library and its GSS-API.
pkg_check_modules(KRB5 REQUIRED IMPORTED_TARGET krb5 krb5-gssapi)
# The event channels between the services and the console.
pkg_check_modules(ZMQ REQUIRED IMPORTED_TARGET libzmq)
# The platform's event log also writes each entry to the system journal.
pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
# Cryptoki declarations only: PKCS#11 libraries are loaded at run time.
pkg_check_modules(P11KIT REQUIRED p11-kit-1)
# The packet engine's digests (GOST through the engine, MD5) and the packet-side
# stand-in's; the verification benchmark's hashes.
find_package(OpenSSL REQUIRED)
# The database access layer's PostgreSQL connection.
pkg_check_modules(LIBPQ REQUIRED IMPORTED_TARGET libpq)
# Remote execution over SSH for the management exports.
pkg_check_modules(LIBSSH REQUIRED IMPORTED_TARGET libssh)
# The ZIP writer writes its archives with libarchive; its tests read them back with it.
pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
# The platform's IP Helper calls over rtnetlink.
pkg_check_modules(MNL REQUIRED IMPORTED_TARGET libmnl)
# The packet-signing driver's host takes the packets from the kernel's queue.
pkg_check_modules(NETFILTER_QUEUE REQUIRED IMPORTED_TARGET libnetfilter_queue)

# XML: two libraries, each for what the other cannot do.
# - expat: the node store's import, a streaming parser that fills a tree element
#   by element and reports the line of a fault (large files, no document kept).
# - pugixml: a document built in memory and printed whole: the log collector's
#   list of installed software and the node store's export into a caller's
#   buffer, the report engine's definitions (read, and rewritten by the viewer
#   through the engine's definition document). The node store's file export is
#   byte-exact and keeps its own line writer.
pkg_check_modules(EXPAT REQUIRED IMPORTED_TARGET expat)
find_package(pugixml REQUIRED)

# Printing: the platform layer sends jobs to the user's CUPS server (libcups has
# no pkg-config file here; CMake's own module finds it).
find_package(Cups REQUIRED)

# The window layer's drawing: Cairo, Pango over fontconfig (and HarfBuzz below it,
# asked what a font's layout tables do to a space), PNG and JPEG images.
pkg_check_modules(UI_DRAWING REQUIRED IMPORTED_TARGET cairo pangocairo harfbuzz fontconfig libpng libjpeg)
# The window layer's X11 display: XCB with shared memory, XKB and cursors, and
# xkbcommon for the keyboard's layouts.
pkg_check_modules(UI_X11 REQUIRED IMPORTED_TARGET xcb xcb-shm xcb-xkb xcb-cursor xkbcommon xkbcommon-x11)
# The display tests drive their own Xvfb through a second client with XTest.
pkg_check_modules(UI_X11_TESTS REQUIRED IMPORTED_TARGET xcb xcb-xtest)
# The drawing benchmarks' raw anchors: Cairo alone, Cairo straight on XCB, and a shared-memory put.
pkg_check_modules(BENCH_CAIRO REQUIRED IMPORTED_TARGET cairo)
pkg_check_modules(BENCH_CAIRO_XCB REQUIRED IMPORTED_TARGET cairo-xcb xcb xcb-shm)

# The report engine: definitions read with pugixml, text laid out with Pango over
# FreeType (unhinted metrics) and painted with Cairo to PDF and images; TIFF and
# GIF pages, and workbooks through libxlsxwriter.
pkg_check_modules(REPORTENGINE_DEPS REQUIRED IMPORTED_TARGET
  pugixml cairo cairo-pdf pangocairo pangoft2 fontconfig libpng libjpeg libtiff-4 xlsxwriter)
# giflib has no pkg-config file: CMake's own module finds it (GIF::GIF).
find_package(GIF REQUIRED)

# Libraries of the C library itself, linked by their bare names (a check fails on
# any other bare name): resolv, the DNS resolver the domain controller locator asks.
set(OB_BARE_LIBRARIES resolv)

# The report viewer checks that fontconfig resolves the report fonts.
pkg_check_modules(RVIEW_DEPS REQUIRED IMPORTED_TARGET fontconfig)

# Keeps every lookup here: a test fails on one anywhere else.
add_test(NAME dependency_lookups_in_one_file COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/check-deps.sh)
# The seam and the table of the design's class names are checked by the test
# script before the build; as tests too, so a run of CTest alone catches them.
add_test(NAME system_calls_below_the_seam COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/check-seam.sh)
add_test(NAME design_names_table_holds COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/check-design-names.sh)
