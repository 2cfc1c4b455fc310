#!/bin/bash
# The installation as a person makes it: cmake --install into a temporary prefix,
# the tree moved elsewhere, and its programs run from there in a mount namespace
# where the build folder is hidden (an empty folder mounted over it): run paths
# are $ORIGIN only, every library resolves inside the prefix or from Debian, the
# setup step writes InstallDir, sc and reg work against a supervisor started
# from the prefix, and logs go to the machine's log folder, never beside the
# programs. Then the Debian package made by CPack from the same rules holds the
# same programs under /opt/kelvo, and they run from its extracted tree.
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
for p in $programs libkelvo-platform.so libcmid.so libpktlink.so kelvo-res.so; do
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

unshare --mount --propagation private bash -s "$build" "$bin" "$tmp" <<'EOF'
set -euo pipefail
build=$1 bin=$2 tmp=$3
fail() { echo "FAILED: $*"; exit 1; }
mount -t tmpfs -o size=1m,mode=0755 hidden "$build"
[ -z "$(ls -A "$build")" ] || fail "the build folder is still visible"
export KELVO_MACHINE_ROOT=$tmp/machine
for f in "$bin"/*; do
  head -c 4 "$f" | grep -q ELF || continue
  [ "$(basename "$f")" != vixDiskLib.so ] || continue  # the site's, not installed
  if ldd "$f" | grep -q "not found"; then ldd "$f"; fail "$(basename "$f") misses a library"; fi
done
for p in admcli client drvctl instact logsnap vdiskclean kelvo-setup authsvc verityd KelvoNdisDriver kelvo-scm sc reg; do
  "$bin/$p" --version >/dev/null || fail "$p --version"
done
out=$("$bin/kelvo-setup") || fail "kelvo-setup: $out"
out=$("$bin/reg" query 'HKLM\SOFTWARE\Orbeline\Kelvo' /v InstallDir) || fail "reg query: $out"
grep -q -F "InstallDir    REG_SZ    $bin" <<<"$out" || fail "InstallDir is not the prefix: $out"
[ -d "$KELVO_MACHINE_ROOT/log" ] || fail "kelvo-setup made no log folder"
# The supervisor starts from the prefix (the build's is hidden).
status=0
out=$("$bin/sc" query nothing) || status=$?
[ "$status" = 36 ] || fail "sc query of a missing service: $status $out"
grep -q "FAILED 1060" <<<"$out" || fail "sc query: $out"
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
[ "$(dpkg-deb -f "$deb" Package)" = kelvo ] || fail "package name"
# Every dependency names a package this machine has (the build's own libraries
# come from them).
for dep in $(dpkg-deb -f "$deb" Depends | tr ',' ' '); do
  dpkg-query -W -f='${Status}' "$dep" 2>/dev/null | grep -q "install ok installed" || fail "dependency $dep is not a package here"
done
dpkg-deb -x "$deb" "$tmp/extracted"
for p in $programs; do
  [ -x "$tmp/extracted/opt/kelvo/bin/$p" ] || fail "$p is not in the package"
done
KELVO_MACHINE_ROOT=$tmp/machine2 "$tmp/extracted/opt/kelvo/bin/sc" --version >/dev/null || fail "packaged sc"
KELVO_MACHINE_ROOT=$tmp/machine2 "$tmp/extracted/opt/kelvo/bin/reg" --version >/dev/null || fail "packaged reg"
echo "install ok"
