#!/usr/bin/env bash
# "lab.sh up" to ready and "lab.sh down" to nothing left, against the anchor of
# the lab run once (kelvo-lab: the same world made, checked and removed in one
# process). Interleaved; prints the median (min, max) of each, the targets (up
# under 10 s, down under 5 s) and the ratio of up + down to the single run.
# Root (sudo is used otherwise).
#   BUILD_DIR  build folder (build)      RUNS  repetitions (5)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
RUNS=${RUNS:-5}
[ -x "$BUILD_DIR/bin/kelvo-lab" ] || { echo "build the lab first ($BUILD_DIR/bin/kelvo-lab)"; exit 1; }
if [ "$(id -u)" != 0 ]; then exec sudo BUILD_DIR="$BUILD_DIR" RUNS="$RUNS" bash "$0" "$@"; fi
export LAB_STATE_DIR=$(mktemp -d /tmp/kelvo-lab-bench.XXXXXX)
trap 'bash scripts/lab.sh down >/dev/null 2>&1 || true; rm -rf "$LAB_STATE_DIR"' EXIT
now() { date +%s.%N; }
up=() down=() once=()
for _ in $(seq "$RUNS"); do
  t0=$(now); BUILD_DIR=$BUILD_DIR bash scripts/lab.sh up >/dev/null; t1=$(now)
  BUILD_DIR=$BUILD_DIR bash scripts/lab.sh down >/dev/null; t2=$(now)
  "$BUILD_DIR/bin/kelvo-lab" >/dev/null; t3=$(now)
  up+=("$(awk "BEGIN {print $t1 - $t0}")") down+=("$(awk "BEGIN {print $t2 - $t1}")") once+=("$(awk "BEGIN {print $t3 - $t2}")")
done
stats() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {printf "%.2f s (%.2f, %.2f)", v[int((NR+1)/2)], v[1], v[NR]}'; }
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
echo "lab.sh up to ready:        $(stats "${up[@]}")   target < 10 s"
echo "lab.sh down, nothing left: $(stats "${down[@]}")   target < 5 s"
echo "kelvo-lab run once:        $(stats "${once[@]}")"
echo "up + down / run once:      $(awk "BEGIN {printf \"%.2f\", ($(median "${up[@]}") + $(median "${down[@]}")) / $(median "${once[@]}")}")"
