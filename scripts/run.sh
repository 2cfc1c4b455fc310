#!/usr/bin/env bash
# Installs what is missing, builds, and runs the system's main job. Until the
# programs exist it reports what has been built.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
BUILD_DIR=${BUILD_DIR:-build}
echo
echo "Built into $BUILD_DIR/bin:"
ls -1 "$BUILD_DIR/bin"
echo
echo "Libraries: platform layer (libkelvo-platform.so) and the common runtime (commonlib)."
echo "No deliverable program is built yet; see README.md for the state of each."
