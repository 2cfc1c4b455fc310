#!/usr/bin/env bash
# Configures (once) and builds everything into build/ with all cores.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} \
    -DOB_DEBUG_INFO=${OB_DEBUG_INFO:-ON} -DOB_PCH=${OB_PCH:-OFF}
fi
cmake --build "$BUILD_DIR" -j "$(nproc)"
