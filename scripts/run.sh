#!/usr/bin/env bash
# Installs what is missing, builds, and runs the system's main job: the lab of
# the workstation's road, from a login to a signed connection (scripts/lab.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
# The main job: the lab (see scripts/lab.sh).
bash scripts/lab.sh "$@"
