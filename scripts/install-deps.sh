#!/usr/bin/env bash
# Puts every Debian package the project builds, tests or runs with on this machine.
# Idempotent: a machine that already has everything is left as it is.
set -euo pipefail

PACKAGES=(
  # toolchain (clang-14 and its runtime for the fuzz targets)
  build-essential g++ cmake ninja-build ccache pkg-config git clang-14 libclang-rt-14-dev
  # libraries; cmake/Dependencies.cmake says which unit uses which
  # Boost 1.81 (its JSON library is not among "all"); Crypto++ for the service's digests and ciphers; zlib; PostgreSQL's client
  libboost1.81-all-dev libboost-json1.81-dev libcrypto++-dev zlib1g-dev libpq-dev
  # XML: expat for the node store's streaming import, pugixml for documents built
  # in memory
  libexpat1-dev libpugixml-dev
  # ZIP archives written by the ZIP writer and read back by its tests; zip for the packer's benchmark
  libarchive-dev zip
  # Kerberos: the library, and the KDC and its administration the tests run
  libkrb5-dev krb5-kdc krb5-admin-server krb5-user
  # event channels (ZeroMQ and its C++ header); OpenSSL with the GOST engine for the
  # packet digests; SQLite for the registry
  libzmq3-dev cppzmq-dev libssl-dev libengine-gost-openssl libsqlite3-dev
  # the packet-signing driver's host: the kernel's packet queue, rtnetlink, the rules
  libnetfilter-queue-dev libmnl-dev iptables
  # the packet path's bulk benchmark
  iperf3
  # the tests' framework
  libgtest-dev libgmock-dev googletest
  # the window layer's drawing: Cairo, Pango over fontconfig, HarfBuzz below Pango, and the font its tests pin
  libcairo2-dev libpango1.0-dev libharfbuzz-dev libfontconfig-dev fonts-dejavu-core
  # the widget framework's fonts: built with fontTools from the icon font, Open Sans for "Segoe UI"
  python3-fonttools fonts-material-design-icons-iconfont fonts-open-sans
  # the console's substitute for the pages' "Oswald": Roboto Condensed
  fonts-roboto-unhinted
  libpng-dev libjpeg-dev
  # reports: for the report engine TIFF and GIF images, .xlsx workbooks and the metric-compatible report fonts;
  # the PDF and workbook readers the engine's tests check their outputs with
  libtiff-dev libgif-dev libxlsxwriter-dev fonts-liberation2 poppler-utils xlsx2csv
  # the window layer's X11 display (XCB, shared memory, XKB, cursors, xkbcommon), the
  # desktop's handler for ShellExecuteW, and the X server, layouts and XTest its tests drive
  libxcb1-dev libxcb-shm0-dev libxcb-xkb-dev libxcb-cursor-dev libxkbcommon-dev libxkbcommon-x11-dev
  xdg-utils xvfb x11-xkb-utils libxcb-xtest0-dev
  # a window manager, a system tray and a typing tool for the window tests on a real desktop
  openbox trayer xdotool x11-utils
  # a Tk program of the console's shape, the anchor of the console's start benchmark
  tk
  # PKCS#11 declarations, and a software token for the token tests
  libp11-kit-dev softhsm2
  # remote execution over SSH, and the SSH server its tests run
  libssh-dev openssh-server
  # printing: the client library of the print server; the server, its PDF printer
  # and Ghostscript the print tests run and make their documents with
  libcups2-dev cups printer-driver-cups-pdf ghostscript
  # servers the tests run for real
  postgresql postgresql-client postgresql-15-slony1-2 slony1-2-bin
  # tools the tests and the debugging helpers use
  gdb procps iproute2
  # virtual disk images for the disk cleanup tool's tests
  qemu-utils
  # the directory server the console's directory pickers are tested against, and its tools
  slapd ldap-utils
  # the event log's copy in the system journal (libsystemd); the Debian package's checks:
  # lintian, the desktop entries' validator, and x11-utils for the install test's look at
  # the installed window programs' first windows, x11-apps for the lab's screenshots (xwd)
  libsystemd-dev lintian desktop-file-utils x11-utils x11-apps
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
echo "install-deps: installing ${missing[*]}"
$SUDO apt-get update -q
# The KDC packages ask for a default realm; the tests write their own configuration.
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
