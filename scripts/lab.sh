#!/usr/bin/env bash
# The lab: the workstation's road end to end on a throw-away machine root and
# three throw-away network namespaces (workstation, proxy, protected host). It
# starts a Kerberos realm and the authentication server's stand-ins in the proxy
# namespace, the packet-signing driver's host and "authsvc -i 1" on the
# workstation, logs a user in through the service's local interfaces, checks
# that the driver holds the ticket's session key, and sends TCP and UDP to the
# protected host, signed on the way out and checked by the proxy. Each step
# prints one line; a failed step exits non-zero. Everything is removed at the
# end. Needs a build (scripts/build.sh) and root (sudo is used when not root).
#   bash scripts/lab.sh [--algo 1|2|3] [--keep]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
lab="$BUILD_DIR/bin/kelvo-lab"
if [ ! -x "$lab" ]; then
  echo "lab.sh: $lab is not built; run scripts/build.sh first" >&2
  exit 1
fi
if [ "$(id -u)" != 0 ]; then
  exec sudo "$lab" "$@"
fi
exec "$lab" "$@"
