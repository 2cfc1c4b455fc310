#!/usr/bin/env bash
# Configures (once) and builds everything into build/ with all cores.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
# OB_OPTIMIZE (e.g. -O1) sets the libraries' and programs' optimisation level in
# place of the build type's; CI's run uses it to build in less time on a small
# machine. Unset, the build type's level holds (what the benchmarks measure).
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  optimize=()
  if [ -n "${OB_OPTIMIZE:-}" ]; then
    optimize=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$OB_OPTIMIZE -g -DNDEBUG"
              -DCMAKE_C_FLAGS_RELWITHDEBINFO="$OB_OPTIMIZE -g -DNDEBUG")
  fi
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} \
    -DOB_DEBUG_INFO=${OB_DEBUG_INFO:-ON} -DOB_PCH=${OB_PCH:-OFF} "${optimize[@]}"
fi
cmake --build "$BUILD_DIR" -j "$(nproc)"
