#!/usr/bin/env bash
# Builds the whole tree into build-asan/ with the address, undefined-behaviour
# and leak checks (gcc, no recovery: the first report ends the process) and runs
# every test through CTest with them. Arguments go to CTest, e.g.
#   bash scripts/sanitize.sh -R NodeStore -j3
# Leaks that are the libraries' own or kept on purpose are listed, each with its
# reason, in scripts/lsan.supp; nothing else is suppressed.
#   SANITIZE_BUILD_DIR  build folder (build-asan)
#   SANITIZE_JOBS       compile jobs (all cores)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD_DIR=${SANITIZE_BUILD_DIR:-build-asan}
JOBS=${SANITIZE_JOBS:-$(nproc)}

FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  # -O1 -g1: fast enough to run, line tables for the reports' stacks. Tests get
  # four times their usual time-out. The crash-dump tests skip themselves there:
  # the dump of an address-sanitized process copies its shadow memory
  # (gigabytes per dump).
  CC=gcc CXX=g++ cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS="$FLAGS" -DCMAKE_CXX_FLAGS="$FLAGS" \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
    -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" \
    -DOB_TEST_TIMEOUT_SCALE=4 >/dev/null
fi
cmake --build "$BUILD_DIR" -j "$JOBS"

# Every process the tests start (services, helpers, children) inherits these.
# Malloc stacks are unwound fully (the libraries have no frame pointers), so a
# leak's stack reaches our own frames and the suppressions can name them.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:halt_on_error=1:fast_unwind_on_malloc=0:symbolize=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$ROOT/scripts/lsan.supp:print_suppressions=0}
# The sanitizer's dlopen stands between a program and the loader, which then no
# longer reads the program's run path: a library loaded by name at run time (as
# the console loads libcmid.so) is found through the library path instead.
case "$BUILD_DIR" in /*) BIN_DIR=$BUILD_DIR/bin ;; *) BIN_DIR=$ROOT/$BUILD_DIR/bin ;; esac
export LD_LIBRARY_PATH=$BIN_DIR${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
cd "$BUILD_DIR"
ctest --output-on-failure "$@"
