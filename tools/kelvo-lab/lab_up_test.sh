#!/bin/bash
# The lab that stays up, as a person uses it: "lab.sh up" prints its next steps,
# the service, the driver and the registry answer the commands it names, and
# "lab.sh down" removes everything (it fails when a process, a namespace, a
# /dev/shm object or a file of the lab stays behind). Root only (exit 2, the
# lab's skip status, otherwise).
# Usage: lab_up_test.sh <source folder> <build folder>
set -euo pipefail
source_dir=$1
source "$source_dir/scripts/xvfb.sh"
build=$(cd "$2" && pwd)
if [ "$(id -u)" != 0 ]; then
  echo "skipped: the lab needs root"
  exit 2
fi
export LAB_STATE_DIR=$(mktemp -d /tmp/kelvo-lab-up.XXXXXX)
export BUILD_DIR=$build
fail() {
  echo "FAILED: $*"
  bash "$source_dir/scripts/lab.sh" down || true
  exit 1
}
out=$(bash "$source_dir/scripts/lab.sh" up) || fail "up: $out"
echo "$out"
grep -q "^\[lab\] ready" <<<"$out" || fail "up did not say it is ready"
grep -q "export KELVO_MACHINE_ROOT=" <<<"$out" || fail "up did not say what to type"
root=$(sed -n 's/^root=//p' "$LAB_STATE_DIR/lab.state")
[ -d "$root" ] || fail "no machine root"
status=$(bash "$source_dir/scripts/lab.sh" status) || fail "status: $status"
grep -q "^up (pid" <<<"$status" || fail "status: $status"
grep -q "authsvc1: 4  RUNNING" <<<"$status" || fail "status shows no running service: $status"

# The session a person types (what "up" printed).
export KELVO_MACHINE_ROOT=$root
q=$("$build/bin/sc" query authsvc1) || fail "sc query authsvc1: $q"
grep -q "STATE              : 4  RUNNING" <<<"$q" || fail "authsvc1 is not running: $q"
d=$("$build/bin/drvctl" I) || fail "drvctl I: $d"
r=$("$build/bin/reg" query 'HKLM\SOFTWARE\Orbeline\Kelvo' /s) || fail "reg query: $r"
grep -q 'HKEY_LOCAL_MACHINE\\SOFTWARE\\Orbeline\\Kelvo\\authsvc\\1' <<<"$r" || fail "no authsvc instance: $r"
grep -q "AuthsvcInfoServer    REG_SZ    10.77.1.1" <<<"$r" || fail "no server of the instance: $r"
ws=$(sed -n 's/^workstation=//p' "$LAB_STATE_DIR/lab.state")
# admcli on the workstation: the local service logs alice in, the daemon's
# stand-in answers with its demonstration users.
a=$(cd "$LAB_STATE_DIR" && printf 'Lab-Alice-Pass1\n' | ip netns exec "$ws" "$build/bin/admcli" users enum -k alice) ||
  fail "admcli users enum: $a"
grep -q "^alice (security administrator)$" <<<"$a" || fail "admcli users enum: $a"
grep -q "^bob$" <<<"$a" || fail "admcli users enum: $a"
# client -d removes the lab's registration, client -n makes it again (the
# server's configuration answer, the computer's principal from its
# user-management service, a new service instance that runs).
c=$(ip netns exec "$ws" "$build/bin/client" -d 10.77.1.1 2>&1) || fail "client -d: $c"
# A service marked for deletion goes once the supervisor has seen its process end
# and its last handle close: wait for that, within a bound.
for _ in $(seq 1 100); do
  q=$("$build/bin/sc" query authsvc1 || true)
  grep -q "FAILED 1060" <<<"$q" && break
  sleep 0.1
done
grep -q "FAILED 1060" <<<"$q" || fail "authsvc1 stays after client -d: $q"
c=$(printf 'Lab-Admin-Pass1\n' | ip netns exec "$ws" "$build/bin/client" -n 10.77.1.1 --admin --username admin --pswd - 2>&1) ||
  fail "client -n: $c"
r=$("$build/bin/reg" query 'HKLM\SOFTWARE\Orbeline\Kelvo\authsvc' /s)
grep -q "AuthsvcInfoServer    REG_SZ    10.77.1.1" <<<"$r" || fail "no registration after client -n: $r"
q=$("$build/bin/sc" query state= all)
grep -q "DISPLAY_NAME: Kelvo Client Authentication Service for 10.77.1.1" <<<"$q" || fail "no instance: $q"
# The new instance reaches the server on its default ports: the service runs,
# and alice logs in through it again.
for _ in $(seq 1 300); do
  a=$(cd "$LAB_STATE_DIR" && printf 'Lab-Alice-Pass1\n' | ip netns exec "$ws" "$build/bin/admcli" users enum -k alice 2>&1) && break
  sleep 0.2
done
grep -q "^alice (security administrator)$" <<<"$a" || fail "admcli through the new instance: $a"
status=$(bash "$source_dir/scripts/lab.sh" status) || fail "status after the registration made again: $status"
grep -q ": 4  RUNNING" <<<"$status" || fail "status shows no running instance: $status"
unset KELVO_MACHINE_ROOT
# The client of the workstation on an Xvfb of its own, with a screenshot.
w=$(env -u DISPLAY LAB_WINDOW_SECONDS=4 bash "$source_dir/scripts/lab.sh" client) || fail "lab.sh client: $w"
[ -s "$LAB_STATE_DIR/client.xwd" ] || fail "no screenshot of the client: $w"

# The console of the workstation on an X server this test drives: "lab.sh
# console" logs the lab's user in for it and starts it; its users page and its
# rules page ask the daemon's stand-in for their rows (the stand-in's ordered
# call log, which the lab writes beside its state), and the world it serves has
# them. A screenshot of the rules page is left in the lab's state folder.
calls=$(sed -n 's/^calls=//p' "$LAB_STATE_DIR/lab.state")
[ -n "$calls" ] || fail "the lab names no call log of the daemon's stand-in"
xvfb_start "$LAB_STATE_DIR" || fail "Xvfb did not start"
display=$xvfb_display xvfb=$xvfb_pid
DISPLAY=$display bash "$source_dir/scripts/lab.sh" console >"$LAB_STATE_DIR/console.out" 2>&1 &
console=$!
end_console() {
  kill "$console" 2>/dev/null || true
  wait "$console" 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
}
frame=
for _ in $(seq 600); do
  frame=$(DISPLAY=$display xdotool search --onlyvisible --name "Kelvo" 2>/dev/null | head -n 1) && [ -n "$frame" ] && break
  kill -0 "$console" 2>/dev/null || break
  sleep 0.1
done
[ -n "$frame" ] || { end_console; fail "the console shows no frame: $(cat "$LAB_STATE_DIR/console.out")"; }
called() {
  local _
  for _ in $(seq 300); do
    grep -q "$1" "$calls" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
DISPLAY=$display xdotool mousemove --window "$frame" 60 170 click 1  # "Users" in the navigation panel
called " EnumPrincipals(" || { end_console; fail "the users page asked for no principals: $(cat "$calls")"; }
DISPLAY=$display xdotool mousemove --window "$frame" 60 198 click 1  # "Access rules"
called " EnumRules(" || { end_console; fail "the rules page asked for no rules: $(cat "$calls")"; }
sleep 2
xwd -root -silent -display "$display" -out "$LAB_STATE_DIR/console.xwd" || true
end_console
[ -s "$LAB_STATE_DIR/console.xwd" ] || fail "no screenshot of the console"
# Without a display the console runs on an Xvfb of its own, opens its session
# again (the daemon is asked who is logged in once more) and leaves a screenshot.
opened=$(grep -c " GetCurrentPrincipal(" "$calls" || true)
w=$(env -u DISPLAY LAB_WINDOW_SECONDS=6 bash "$source_dir/scripts/lab.sh" console) || fail "lab.sh console: $w"
[ -s "$LAB_STATE_DIR/KelvoAdmin.xwd" ] || fail "no screenshot of the console on its own Xvfb: $w"
[ "$(grep -c " GetCurrentPrincipal(" "$calls")" -gt "$opened" ] ||
  fail "the console on its own Xvfb opened no session: $(cat "$LAB_STATE_DIR/KelvoAdmin.log")"

bash "$source_dir/scripts/lab.sh" down || fail "down left something behind"
[ ! -e "$root" ] || fail "the machine root stays"
[ "$(bash "$source_dir/scripts/lab.sh" status || true)" = down ] || fail "status after down"
rm -rf "$LAB_STATE_DIR"
echo "lab up/down ok"
