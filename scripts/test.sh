#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test through CTest.
set -euo pipefail
cd "$(dirname "$0")/.."
# Code above the platform layer reaches the system only through it (fast, first).
bash scripts/check-seam.sh
# The table of the design's class names in docs/units.md names files and classes
# that exist.
bash scripts/check-design-names.sh
bash scripts/install-deps.sh
# The test build leaves out debug information and precompiles the common
# headers once: faster to compile and link.
OB_DEBUG_INFO=${OB_DEBUG_INFO:-OFF} OB_PCH=${OB_PCH:-ON} bash scripts/build.sh
# The libFuzzer targets, briefly, before the tests so CTest's summary ends the run.
# OB_SKIP_FUZZ=1 leaves them out (local runs).
if [ "${OB_SKIP_FUZZ:-0}" != 1 ] && command -v clang++-14 >/dev/null; then
  bash scripts/fuzz.sh
fi
BUILD_DIR=${BUILD_DIR:-build}
cd "$BUILD_DIR"
# Most tests spend their time waiting on the processes, servers and X displays
# they start: a machine of fewer than four cores still runs four at a time.
jobs=$(nproc)
[ "$jobs" -ge 4 ] || jobs=4
# A test that fails is run once more before the run counts it failed; the
# failed attempt's output is printed all the same, so a test that fails only
# now and then stays in sight (see the run's log) without failing the run.
ctest -j "$jobs" --output-on-failure --timeout 600 --repeat until-pass:2 "$@"
# The window layer's tests once more, all in one process and in an order of
# chance: each test must leave the process as it found it, whatever ran before
# it. The seed is printed; UI_SHUFFLE_SEED=N repeats an order.
seed=${UI_SHUFFLE_SEED:-$((RANDOM % 99999 + 1))}
echo "ui_tests in one process, shuffled with --gtest_random_seed=$seed"
./bin/ui_tests --gtest_shuffle --gtest_random_seed="$seed" --gtest_brief=1
