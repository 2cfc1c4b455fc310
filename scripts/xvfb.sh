# Sourced by the scripts that show a window program on an X server of their own.
#   xvfb_start DIR   starts Xvfb (1280x1024, no TCP) on a display number the
#                    server takes itself and writes once it listens (a number
#                    picked here by its free lock file could be taken by another
#                    server before this one starts); it does not reset when its
#                    last client goes, as the window tests' servers do. Sets
#                    xvfb_display (":N") and xvfb_pid; its output goes to
#                    DIR/xvfb.log. Fails, with that output, if it does not start.
xvfb_start() {
  local dir=$1
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$dir/xvfb.display" >"$dir/xvfb.log" 2>&1 &
  xvfb_pid=$!
  xvfb_display=
  local _
  for _ in $(seq 100); do
    if [ "$(wc -l <"$dir/xvfb.display")" -ge 1 ]; then
      xvfb_display=:$(head -n1 "$dir/xvfb.display")
      return 0
    fi
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  cat "$dir/xvfb.log" >&2
  kill "$xvfb_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
  return 1
}
