#!/bin/bash
# The installation as a person makes it: cmake --install into a temporary prefix,
# the tree moved elsewhere, and its programs run from there in a mount namespace
# where the build folder is hidden (an empty folder mounted over it): run paths
# are $ORIGIN only, every library resolves inside the prefix or from Debian, the
# setup step writes InstallDir, sc and reg work against a supervisor started
# from the prefix, and logs go to the machine's log folder, never beside the
# programs; each window program started from the installed tree under an Xvfb
# shows its first window. Then the Debian package made by CPack from the same
# rules: lintian finds no error in it, its binaries are stripped with their debug
# information in the -dbgsym package, it installs into a throw-away root with
# dpkg --root (its postinst runs the setup step there), and every program runs
# --version from that root, through its link in /usr/bin.
# Usage: install_test.sh <build folder>. Needs root (the mount namespace); exit
# status 77 (skipped) otherwise.
set -euo pipefail
build=$(cd "$1" && pwd)
if [ "$(id -u)" != 0 ]; then
  echo "skipped: hiding the build folder needs root"
  exit 77
fi
tmp=$(mktemp -d /tmp/kelvo-install.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAILED: $*"; exit 1; }

cmake --install "$build" --prefix "$tmp/first" >/dev/null
mv "$tmp/first" "$tmp/moved"
bin=$tmp/moved/bin
[ -f "$bin/kelvo-install.ini" ] || fail "no kelvo-install.ini beside the programs"
programs="admcli client drvctl instact logsnap vdiskclean kelvo-setup authsvc verityd KelvoNdisDriver kelvo-scm sc reg"
windows="KelvoAdmin KelvoReportViewer KelvoForest KelvoCluster"
modules="libkelvo-platform.so libkelvo-ui.so libcmid.so libpktlink.so libverity.so kelvo-res.so KelvoAdmin-res.so Quillon-res.so libui-ob-res.so"
for p in $programs $windows $modules; do
  [ -f "$bin/$p" ] || fail "$p is not installed"
done
for f in "$bin"/*; do
  head -c 4 "$f" | grep -q ELF || continue
  paths=$(readelf -d "$f" | sed -n 's/.*(R\(UN\)\?PATH).*\[\(.*\)\]/\2/p')
  [ -z "$paths" ] || [ "$paths" = '$ORIGIN' ] || fail "$(basename "$f") has the run path $paths"
  if grep -q -F "$build" <<<"$paths"; then fail "$(basename "$f") reaches into the build folder"; fi
done
# The disk library is the site's (here the stand-in); vdiskclean loads it from
# its own folder.
cp "$build/bin/vixDiskLib.so" "$bin/"

unshare --mount --propagation private bash -s "$build" "$bin" "$tmp" "$(cd "$(dirname "$0")/../.." && pwd)" <<'EOF'
set -euo pipefail
build=$1 bin=$2 tmp=$3
source "$4/scripts/xvfb.sh"
fail() { echo "FAILED: $*"; exit 1; }
mount -t tmpfs -o size=1m,mode=0755 hidden "$build"
[ -z "$(ls -A "$build")" ] || fail "the build folder is still visible"
export KELVO_MACHINE_ROOT=$tmp/machine
for f in "$bin"/*; do
  head -c 4 "$f" | grep -q ELF || continue
  [ "$(basename "$f")" != vixDiskLib.so ] || continue  # the site's, not installed
  if ldd "$f" | grep -q "not found"; then ldd "$f"; fail "$(basename "$f") misses a library"; fi
done
for p in admcli client drvctl instact logsnap vdiskclean kelvo-setup authsvc verityd KelvoNdisDriver kelvo-scm sc reg \
         KelvoAdmin KelvoReportViewer KelvoForest KelvoCluster; do
  "$bin/$p" --version >/dev/null || fail "$p --version"
done
out=$("$bin/kelvo-setup") || fail "kelvo-setup: $out"
# Each window program from the installed tree on an X server of its own shows
# its first window (a mapped top-level window with a title), with no module
# missing (an error line naming a "-res" module, a module not found, a string
# resource not found) in its output or its log.
xvfb_start "$tmp" || fail "Xvfb did not start"
xvfb=$xvfb_pid
display=${xvfb_display#:}
shown_window() {
  local w
  for w in $(DISPLAY=":$display" xwininfo -root -children 2>/dev/null | sed -n 's/^ *\(0x[0-9a-f]*\) "[^"].*/\1/p'); do
    if DISPLAY=":$display" xwininfo -id "$w" 2>/dev/null | grep -q "Map State: IsViewable"; then echo "$w"; return 0; fi
  done
  return 1
}
for p in KelvoAdmin client KelvoReportViewer KelvoForest KelvoCluster; do
  DISPLAY=":$display" "$bin/$p" >"$tmp/$p.out" 2>&1 &
  pid=$!
  shown=
  for _ in $(seq 300); do
    shown=$(shown_window) && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  [ -n "$shown" ] || { cat "$tmp/$p.out"; kill "$xvfb"; fail "$p shows no window from the installed tree"; }
  if grep -E -e "-res\.(dll|so)" -e "module could not be found" -e "string resource [0-9]+ not found" \
       "$tmp/$p.out" "$KELVO_MACHINE_ROOT/log"/* 2>/dev/null; then
    kill "$xvfb"; fail "$p misses a module"
  fi
  # The next program starts on an empty screen.
  for _ in $(seq 100); do shown_window >/dev/null || break; sleep 0.1; done
done
kill "$xvfb"
wait "$xvfb" 2>/dev/null || true
out=$("$bin/reg" query 'HKLM\SOFTWARE\Orbeline\Kelvo' /v InstallDir) || fail "reg query: $out"
grep -q -F "InstallDir    REG_SZ    $bin" <<<"$out" || fail "InstallDir is not the prefix: $out"
out=$("$bin/reg" query 'HKLM\SOFTWARE\Orbeline\Kelvo' /v ReportViewerDir) || fail "reg query ReportViewerDir: $out"
grep -q -F "ReportViewerDir    REG_SZ    $bin" <<<"$out" || fail "ReportViewerDir is not the programs' folder: $out"
[ -d "$KELVO_MACHINE_ROOT/log" ] || fail "kelvo-setup made no log folder"
# The supervisor starts from the prefix (the build's is hidden).
status=0
out=$("$bin/sc" query nothing) || status=$?
[ "$status" = 36 ] || fail "sc query of a missing service: $status $out"
grep -q "FAILED 1060" <<<"$out" || fail "sc query: $out"
# A start that fails says so: "authsvc -i 1" on a machine with no server
# registration, then "sc start authsvc1", fails with the service's exit code
# (0x80004004: the instance has no registration; its low byte 4 is the status),
# and "sc query" shows it afterwards.
out=$("$bin/authsvc" -i 1 2>&1) || fail "authsvc -i 1: $out"
status=0
out=$("$bin/sc" start authsvc1) || status=$?
[ "$status" = 4 ] || fail "sc start authsvc1 without a registration: status $status: $out"
grep -q "^\[SC\] StartService FAILED 2147500036:" <<<"$out" || fail "sc start does not say the start failed: $out"
grep -q "STATE              : 1  STOPPED" <<<"$out" || fail "sc start: $out"
out=$("$bin/sc" query authsvc1) || fail "sc query authsvc1: $out"
grep -q "WIN32_EXIT_CODE    : 2147500036  (0x80004004)" <<<"$out" || fail "sc query shows no exit code: $out"
out=$("$bin/authsvc" -u 1 2>&1) || fail "authsvc -u 1: $out"
# A program's log goes to the machine's log folder, not beside the program.
"$bin/client" -d nothing >/dev/null 2>&1 || true
[ -n "$(ls -A "$KELVO_MACHINE_ROOT/log")" ] || fail "no log in $KELVO_MACHINE_ROOT/log"
[ ! -e "$bin/Logs" ] || fail "a log folder beside the programs"
# The setup step undone: the values are gone, and a program that needs them
# says which one is missing.
"$bin/kelvo-setup" --remove >/dev/null || fail "kelvo-setup --remove"
status=0
"$bin/reg" query 'HKLM\SOFTWARE\Orbeline\Kelvo' /v InstallDir >/dev/null || status=$?
[ "$status" = 1 ] || fail "InstallDir stays after kelvo-setup --remove"
out=$("$bin/client" -d nothing 2>&1) || true
grep -q -F 'HKLM\SOFTWARE\Orbeline\Kelvo\InstallDir not set' <<<"$out" || fail "client -d without InstallDir: $out"
EOF

# The Debian package from the same rules.
(cd "$tmp" && cpack --config "$build/CPackConfig.cmake" -B "$tmp/package" >/dev/null) || fail "cpack"
deb=$(ls "$tmp"/package/kelvo_*.deb)
dbg=$(ls "$tmp"/package/kelvo-dbgsym_*.ddeb) || fail "no debug information package"
[ "$(dpkg-deb -f "$deb" Package)" = kelvo ] || fail "package name"
# The dependencies come from the binaries: every one names a package this
# machine has, by its own name or by a name an installed package provides (as
# libboost-regex1.81.0 provides the name its libraries' shlibs give,
# libboost-regex1.81.0-icu72), and the libraries the programs need are among them.
depends=$(dpkg-deb -f "$deb" Depends)
provided=$(dpkg-query -W -f='${db:Status-Abbrev} ${Provides}\n' 2>/dev/null | awk '$1 == "ii" { $1 = ""; print }' |
           tr ',' '\n' | sed 's/(.*)//; s/ //g')
for dep in $(tr ',' '\n' <<<"$depends" | sed 's/(.*)//; s/|.*//; s/ //g'); do
  dpkg-query -W -f='${Status}' "$dep" 2>/dev/null | grep -q "install ok installed" || grep -qxF "$dep" <<<"$provided" ||
    fail "dependency $dep is not a package here"
done
for dep in libc6 libboost-json1.81.0 libzmq5 libkrb5-3 libsystemd0 libcairo2; do
  grep -q "\b$dep\b" <<<"$depends" || fail "the dependencies miss $dep: $depends"
done
# No lintian error.
if command -v lintian >/dev/null; then
  lintian "$deb" >"$tmp/lintian.txt" 2>&1 || true
  if grep -q '^E:' "$tmp/lintian.txt"; then cat "$tmp/lintian.txt"; fail "lintian finds errors"; fi
fi
dpkg-deb -x "$deb" "$tmp/extracted"
pkg=$tmp/extracted/usr/lib/kelvo/bin
for p in $programs $windows; do
  [ -x "$pkg/$p" ] || fail "$p is not in the package"
  [ "$(readlink "$tmp/extracted/usr/bin/$p")" = "../lib/kelvo/bin/$p" ] || fail "no /usr/bin link for $p"
  file -L "$pkg/$p" | grep -q ", stripped" || fail "$p is not stripped in the package"
done
for f in lib/systemd/system/kelvo-scm.service usr/share/applications/kelvo-admin.desktop \
         usr/share/applications/kelvo-client.desktop etc/xdg/autostart/kelvo-client-tray.desktop; do
  [ -f "$tmp/extracted/$f" ] || fail "$f is not in the package"
done
grep -q '^ExecStart=/usr/lib/kelvo/bin/kelvo-scm --boot$' "$tmp/extracted/lib/systemd/system/kelvo-scm.service" ||
  fail "the unit does not start the supervisor at boot"
if command -v desktop-file-validate >/dev/null; then
  for f in "$tmp"/extracted/usr/share/applications/*.desktop "$tmp"/extracted/etc/xdg/autostart/*.desktop; do
    desktop-file-validate "$f" || fail "$(basename "$f") is not a valid desktop entry"
  done
fi
grep -q '^Exec=/usr/bin/KelvoAdmin$' "$tmp/extracted/usr/share/applications/kelvo-admin.desktop" || fail "console entry"
grep -q '^Exec=/usr/bin/client -m$' "$tmp/extracted/etc/xdg/autostart/kelvo-client-tray.desktop" || fail "tray entry"
# The debug information of the stripped programs is in the -dbgsym package.
dpkg-deb -x "$dbg" "$tmp/dbgsym"
id=$(readelf -n "$pkg/kelvo-scm" | sed -n 's/.*Build ID: \([0-9a-f]*\).*/\1/p')
[ -f "$tmp/dbgsym/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug" ] || fail "no debug information for kelvo-scm"

# Installed with dpkg into a throw-away root: the postinst runs the setup step
# there (its machine root inside the throw-away root), and every program
# answers --version through its /usr/bin link.
root=$tmp/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
: >"$root/var/lib/dpkg/status"
dpkg --root="$root" --force-depends --force-script-chrootless --force-not-root -i "$deb" >"$tmp/dpkg.log" 2>&1 ||
  { cat "$tmp/dpkg.log"; fail "dpkg --root -i"; }
dpkg-query --root="$root" -W -f='${Status}' kelvo | grep -q "install ok installed" || fail "kelvo is not installed in the root"
# The site's disk library (here the stand-in) beside vdiskclean, as above.
cp "$build/bin/vixDiskLib.so" "$root/usr/lib/kelvo/bin/"
for p in $programs $windows; do
  KELVO_MACHINE_ROOT=$tmp/machine3 "$root/usr/bin/$p" --version >/dev/null || fail "installed $p --version"
done
rm "$root/usr/lib/kelvo/bin/vixDiskLib.so"
out=$(KELVO_MACHINE_ROOT=$root/var/lib/kelvo/machine "$root/usr/bin/reg" query 'HKLM\SOFTWARE\Orbeline\Kelvo' /v InstallDir) ||
  fail "the postinst wrote no InstallDir: $out"
grep -q -F "InstallDir    REG_SZ    $root/usr/lib/kelvo/bin" <<<"$out" || fail "InstallDir after dpkg -i: $out"
dpkg --root="$root" --force-script-chrootless --force-not-root -r kelvo >"$tmp/dpkg.log" 2>&1 || { cat "$tmp/dpkg.log"; fail "dpkg -r"; }
[ ! -e "$root/usr/bin/client" ] || fail "the links stay after dpkg -r"
echo "install ok"
