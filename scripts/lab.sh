#!/usr/bin/env bash
# The lab: the workstation's road end to end on a throw-away machine root and
# three throw-away network namespaces (workstation, proxy, protected host). It
# starts a Kerberos realm and the authentication server's stand-ins in the proxy
# namespace, the packet-signing driver's host and "authsvc -i 1" on the
# workstation, logs a user in through the service's local interfaces, checks
# that the driver holds the ticket's session key, and sends TCP and UDP to the
# protected host, signed on the way out and checked by the proxy. Each step
# prints one line; a failed step exits non-zero. Needs a build (scripts/build.sh)
# and root (sudo is used when not root).
#
#   bash scripts/lab.sh [--algo 1|2|3] [--keep]   run it once, remove everything
#   bash scripts/lab.sh up [--algo 1|2|3]         run the checks, keep the world up,
#                                                 print what to type next
#   bash scripts/lab.sh status                    whether it is up, and its state
#   bash scripts/lab.sh down                      remove everything "up" made and
#                                                 check that nothing stays behind
#   bash scripts/lab.sh console [arguments]       the management console (KelvoAdmin -i
#                                                 <the lab's instance>) on the workstation,
#                                                 the lab's user logged in for it; the
#                                                 daemon's stand-in serves a seeded world
#                                                 (its calls in $LAB_STATE_DIR/daemon-calls.log)
#   bash scripts/lab.sh client [arguments]        the authentication client on the workstation
#                                   both on the current display; without one, on an Xvfb of
#                                   their own, with a screenshot in $LAB_STATE_DIR
#
# The lab that stays up is the process "kelvo-lab --serve"; its state and output
# are in $LAB_STATE_DIR (default /run/kelvo-lab).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/xvfb.sh
BUILD_DIR=${BUILD_DIR:-build}
lab="$BUILD_DIR/bin/kelvo-lab"
if [ ! -x "$lab" ]; then
  echo "lab.sh: $lab is not built; run scripts/build.sh first" >&2
  exit 1
fi
if [ "$(id -u)" != 0 ]; then
  exec sudo BUILD_DIR="$BUILD_DIR" LAB_STATE_DIR="${LAB_STATE_DIR:-}" DISPLAY="${DISPLAY:-}" \
    XAUTHORITY="${XAUTHORITY:-$HOME/.Xauthority}" bash "$0" "$@"
fi
state_dir=${LAB_STATE_DIR:-/run/kelvo-lab}
state=$state_dir/lab.state
log=$state_dir/lab.log
pidfile=$state_dir/lab.pid

running() { [ -f "$pidfile" ] && kill -0 "$(cat "$pidfile")" 2>/dev/null; }
value() { sed -n "s/^$1=//p" "$2" 2>/dev/null | head -n 1; }

up() {
  if running; then
    echo "lab.sh: the lab is already up (pid $(cat "$pidfile")); \"lab.sh down\" removes it" >&2
    return 1
  fi
  mkdir -p "$state_dir"
  chmod 0700 "$state_dir"
  rm -f "$state"
  : >"$log"
  setsid "$lab" --serve "$state" "$@" >"$log" 2>&1 </dev/null &
  echo $! >"$pidfile"
  # Ready once the state file is written; failed when the process ends first.
  local shown=0 deadline=$((SECONDS + 300))
  while :; do
    local lines
    lines=$(wc -l <"$log")
    if [ "$lines" -gt "$shown" ]; then
      sed -n "$((shown + 1)),${lines}p" "$log"
      shown=$lines
    fi
    if [ -f "$state" ] && grep -q "^Type, as root:" "$log"; then
      sleep 0.2
      sed -n "$((shown + 1)),\$p" "$log"
      return 0
    fi
    if ! running; then
      sed -n "$((shown + 1)),\$p" "$log"
      echo "lab.sh: the lab did not come up" >&2
      rm -f "$pidfile"
      return 1
    fi
    if [ "$SECONDS" -gt "$deadline" ]; then
      echo "lab.sh: the lab is not ready after 300 s; removing it" >&2
      down
      return 1
    fi
    sleep 0.2
  done
}

status() {
  if ! running; then
    echo "down"
    return 3
  fi
  echo "up (pid $(cat "$pidfile"))"
  sed 's/^/  /' "$state"
  local root bin
  root=$(value root "$state")
  bin=$(value bin "$state")
  # Every instance of the authentication service with its state (a registration
  # made again is another instance).
  KELVO_MACHINE_ROOT=$root "$bin/sc" query state= all | awk '
    /^SERVICE_NAME: / { name = $2 }
    /^ *STATE *: / && name ~ /^authsvc/ { sub(/^ *STATE *: /, ""); print "  " name ": " $0; name = "" }' || true
}

# The lab's user logged in through an instance of the authentication service
# for the console (which opens the session the client's login made), by
# authsvc-login-client: its password on the first line of its input, "end" and
# "quit" end the login (stop_login).
login_fd=
login_pid=
start_login() {
  local instance=$1 root bin ws user password
  root=$(value root "$state")
  bin=$(value bin "$state")
  ws=$(value workstation "$state")
  user=$(value user "$state")
  password=$(value password "$state")
  local fifo=$state_dir/login.in
  rm -f "$fifo"
  mkfifo -m 0600 "$fifo"
  KELVO_MACHINE_ROOT="$root" ip netns exec "$ws" "$bin/authsvc-login-client" "$instance" --authenticate \
    --login "$user" --password - <"$fifo" >"$state_dir/login.log" 2>&1 &
  login_pid=$!
  exec {login_fd}>"$fifo"
  rm -f "$fifo"
  printf '%s\n' "$password" >&"$login_fd"
  local _
  for _ in $(seq 600); do
    grep -q "CALLBACK Online" "$state_dir/login.log" && return 0
    kill -0 "$login_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "lab.sh: $user could not log in through authsvc$instance:" >&2
  cat "$state_dir/login.log" >&2
  stop_login
  return 1
}
stop_login() {
  [ -n "$login_pid" ] || return 0
  printf 'end\nquit\n' >&"$login_fd" 2>/dev/null || true
  exec {login_fd}>&-
  local _
  for _ in $(seq 100); do kill -0 "$login_pid" 2>/dev/null || break; sleep 0.1; done
  kill "$login_pid" 2>/dev/null || true
  wait "$login_pid" 2>/dev/null || true
  login_pid=
}

# A window program of the lab's workstation (in its namespace, on its machine
# root): on the current display, or, without one, on an Xvfb of its own for a
# while, with a screenshot (X window dump; "xwud -in <file>" shows it). The
# console comes with a login of the lab's user through its instance.
window() {
  local program=$1
  shift
  if ! running; then
    echo "lab.sh: the lab is not up; \"lab.sh up\" starts it" >&2
    return 1
  fi
  local root bin ws
  root=$(value root "$state")
  bin=$(value bin "$state")
  ws=$(value workstation "$state")
  if [ "$program" = KelvoAdmin ]; then
    [ -n "${1:-}" ] && [ "$1" = -i ] && [ -n "${2:-}" ] || {
      echo "lab.sh: the lab has no instance of the authentication service" >&2
      return 1
    }
    start_login "$2" || return 1
    trap stop_login EXIT
  fi
  if [ -n "${DISPLAY:-}" ]; then
    # Until the program ends; SIGTERM or SIGINT ends it (and then the login).
    env KELVO_MACHINE_ROOT="$root" DISPLAY="$DISPLAY" XAUTHORITY="${XAUTHORITY:-}" \
      ip netns exec "$ws" "$bin/$program" "$@" &
    window_pid=$!
    trap 'kill "$window_pid" 2>/dev/null || true' TERM INT
    local status=0
    wait "$window_pid" || status=$?
    # A signal cut the first wait short: the program's own end.
    wait "$window_pid" 2>/dev/null || true
    return "$status"
  fi
  local display xvfb
  xvfb_start "$state_dir" || { echo "lab.sh: the X server did not start" >&2; return 1; }
  display=$xvfb_display xvfb=$xvfb_pid
  KELVO_MACHINE_ROOT="$root" DISPLAY="$display" ip netns exec "$ws" "$bin/$program" "$@" \
    >"$state_dir/$program.log" 2>&1 &
  local pid=$!
  sleep "${LAB_WINDOW_SECONDS:-8}"
  xwd -root -silent -display "$display" -out "$state_dir/$program.xwd" || true
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
  echo "lab.sh: $program ran on an Xvfb of its own ($display): screenshot $state_dir/$program.xwd" \
       "(xwud -in shows it), output $state_dir/$program.log"
}

# The lab's instance of the authentication service: the first one registered.
instance() {
  local root bin
  root=$(value root "$state")
  bin=$(value bin "$state")
  KELVO_MACHINE_ROOT=$root "$bin/reg" query 'HKLM\SOFTWARE\Orbeline\Kelvo\authsvc' 2>/dev/null |
    sed -n 's/^HKEY_LOCAL_MACHINE\\SOFTWARE\\Orbeline\\Kelvo\\authsvc\\\([0-9][0-9]*\)$/\1/p' | head -n 1
}

down() {
  if ! running; then
    echo "lab.sh: the lab is not up"
    rm -rf "$state_dir"
    return 0
  fi
  local pid root ws px sv shm
  pid=$(cat "$pidfile")
  root=$(value root "$state")
  ws=$(value workstation "$state")
  px=$(value proxy "$state")
  sv=$(value host "$state")
  shm=$(value shm "$state")
  kill -TERM "$pid"
  local deadline=$((SECONDS + 120))
  while kill -0 "$pid" 2>/dev/null; do
    if [ "$SECONDS" -gt "$deadline" ]; then
      echo "lab.sh: the lab did not end; killing it" >&2
      kill -KILL -- "-$pid" 2>/dev/null || kill -KILL "$pid" 2>/dev/null || true
      break
    fi
    sleep 0.2
  done
  grep "^\[lab\]" "$log" | tail -n 2 || true
  # Nothing may stay behind: processes of the machine root, namespaces, named
  # objects, files.
  local left=""
  if [ -n "$root" ]; then
    local holders
    holders=$(grep -lsxzF "KELVO_MACHINE_ROOT=$root" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3 | tr '\n' ' ' || true)
    [ -z "$holders" ] || left="$left processes:$holders"
    [ ! -e "$root" ] || left="$left files:$root"
  fi
  for ns in $ws $px $sv; do
    if ip netns list | grep -qw "$ns"; then left="$left namespace:$ns"; fi
  done
  if [ -n "$shm" ] && compgen -G "${shm}*" >/dev/null; then left="$left $(echo "${shm}"*)"; fi
  rm -rf "$state_dir"
  if [ -n "$left" ]; then
    echo "lab.sh: left behind:$left" >&2
    return 1
  fi
  echo "[lab] down: nothing left (processes, namespaces, /dev/shm objects, files)"
}

case "${1:-}" in
  up) shift; up "$@" ;;
  down) down ;;
  status) status ;;
  console) shift; window KelvoAdmin -i "$(instance)" "$@" ;;
  client) shift; window client "$@" ;;
  *) exec "$lab" "$@" ;;
esac
