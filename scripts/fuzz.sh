#!/usr/bin/env bash
# Builds the libFuzzer targets into build-fuzz/ (clang-14, address and
# undefined-behaviour checks) and runs each for a short bounded time from its
# seed corpus. Installs nothing: clang-14 and libclang-rt-14-dev come from
# scripts/install-deps.sh. Exits non-zero on any crash, leak, timeout or
# sanitizer report and says where the input that caused it was saved.
#   FUZZ_BUILD_DIR  build folder (build-fuzz)
#   FUZZ_TIME       seconds per target (5; longer runs by hand)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
FUZZ_BUILD_DIR=${FUZZ_BUILD_DIR:-build-fuzz}
FUZZ_TIME=${FUZZ_TIME:-5}

if [ ! -f "$FUZZ_BUILD_DIR/build.ninja" ]; then
  # -O1 with line tables only: what a fuzzer's reports need (function, file and
  # line of every frame), at a sixth less compile time than -O2 with full debug
  # information.
  CC=clang-14 CXX=clang++-14 cmake -S . -B "$FUZZ_BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -DNDEBUG" \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -DNDEBUG" \
    -DOB_FUZZ=ON -DOB_PCH=ON -DCMAKE_PROJECT_INCLUDE="$ROOT/cmake/Fuzzing.cmake" >/dev/null
fi
cmake --build "$FUZZ_BUILD_DIR" -j "$(nproc)" --target fuzzers

# Each target learns into its own working corpus in the build folder; the seed
# folder in the sources is only read.
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export KELVO_MACHINE_ROOT=$WORK/machine
mkdir -p "$KELVO_MACHINE_ROOT"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:symbolize=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

failed=0
while read -r name seeds; do
  [ -n "$name" ] || continue
  corpus=$FUZZ_BUILD_DIR/corpus/$name
  artifacts=$FUZZ_BUILD_DIR/artifacts/$name
  rm -rf "$artifacts"
  mkdir -p "$corpus" "$artifacts"
  log=$FUZZ_BUILD_DIR/$name.log
  echo "fuzz: $name for ${FUZZ_TIME}s"
  if "$FUZZ_BUILD_DIR/bin/$name" -max_total_time="$FUZZ_TIME" -rss_limit_mb=2048 -timeout=10 \
      -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" ${seeds:+"$seeds"} >"$log" 2>&1; then
    # Runs, memory, and the coverage reached (edges "cov", features "ft", corpus).
    grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb|DONE' "$log" | sed "s/^/fuzz: $name /" || true
  else
    failed=1
    echo "fuzz: $name FAILED; the end of its log ($log):"
    tail -n 60 "$log"
    grep -E 'Test unit written to|^artifact_prefix' "$log" | sed "s/^/fuzz: $name /" || true
    for f in "$artifacts"/*; do
      [ -f "$f" ] && echo "fuzz: $name input $f (hex): $(od -An -tx1 -v "$f" | tr -d ' \n' | head -c 2000)"
    done
  fi
done <"$FUZZ_BUILD_DIR/fuzzers.txt"

if [ "$failed" -ne 0 ]; then
  echo "fuzz: FAILED"
  exit 1
fi
echo "fuzz: all targets ran clean"
