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
echo "Built so far: the platform layer (libkelvo-platform.so with its service supervisor"
echo "kelvo-scm), the common runtime, the secure transport, the management client library"
echo "libcmid.so and the stand-ins of the management daemon (rarod-standin) and the"
echo "authentication server (authserver-standin). No deliverable program runs yet;"
echo "README.md gives the state of each deliverable."
