#!/usr/bin/env bash
# Fails when code above the platform layer calls the operating system or the
# Kerberos library directly: processes are started through platform/process,
# sockets are opened, set and waited on through platform/net (the interface list
# too), devices, file watches and gathered writes are reached through the layer,
# Kerberos is reached through lib/kerberos, print servers through
# platform/print. A grep over the tracked sources; it
# takes well under a second.
#
# Allowed to make such calls: the platform layer itself, lib/kerberos, the
# stand-ins of outside peers (tools/), the driver host (drivers/*/host: the
# kernel side of the packet driver, fed by netfilter), the benchmarks and the
# tests (*_test.cpp, testing/ folders, fuzz targets), and for a while the files
# of the pending list below.
set -euo pipefail
cd "$(dirname "$0")/.."

allowed='^(platform/|lib/kerberos/|tools/|bench/|drivers/[^/]+/host/)|_test\.cpp$|/testing/|_fuzz\.cpp$'
mapfile -t files < <(git ls-files -co --exclude-standard -- '*.cpp' '*.cc' '*.h' '*.hpp' | grep -vE "$allowed")

# One line a rule: what is refused, then the pattern (extended grep).
rules=(
  "starting a process (platform/process/process.h)|\\b(posix_spawnp?|execv|execvp|execvpe|execl|execlp|execle|waitpid|popen|wait4)\\(|(^|[^A-Za-z0-9_:.>])(::)?(fork|vfork)\\(\\)"
  "waiting on descriptors (platform/net/sockets.h)|(^|[^A-Za-z0-9_:.>])(::)?(poll|ppoll|epoll_wait|select)\\("
  "a raw socket (platform/net/sockets.h)|\\bSOCK_RAW\\b"
  "another process's /proc entry (platform/process/process.h)|\"/proc/\"[[:space:]]*\\+|\"/proc/self/"
  "a Kerberos library call (lib/kerberos)|\\b(krb5|gss)_[a-z0-9_]+\\(|#include[[:space:]]*<(krb5|gssapi)"
  "a socket call (platform/net/sockets.h)|(^|[^A-Za-z0-9_:.>])::(socket|connect|bind|listen|accept|send|recv|shutdown)\\(|\\b(socketpair|accept4|sendto|sendmsg|recvfrom|recvmsg|setsockopt|getsockopt|getsockname|getpeername|getaddrinfo|freeaddrinfo)\\("
  "a device control call (platform/device)|\\bioctl\\("
  "a file watch (platform/)|\\binotify_[a-z0-9_]+\\("
  "the interface list (platform/net/iphlpapi.h)|\\b(getifaddrs|freeifaddrs)\\("
  "a gathered write or scattered read (platform/)|\\b(writev|readv|pwritev|preadv)\\("
  "starting a program (platform/process/process.h)|\\b(execve|fexecve|execveat|system)\\("
  "a print server call (platform/print/print.h)|#include[[:space:]]*<cups/|\\bcups[A-Z][A-Za-z0-9]*\\(|\\bipp[A-Z][A-Za-z0-9]*\\(|\\bhttpConnect2?\\("
  "opening a device file (platform/device)|\\b(open|openat|fopen|ifstream|ofstream|fstream)\\b[^\"]*\"/dev/"
)

# Files whose raw calls are being moved below the layer by another change now;
# each leaves this list when its move lands. One line a file: path, then why.
pending=(
  "programs/KelvoAdmin/events/events-core.cpp|moved by another change"
  "lib/commonlib/log/log-file.cpp|moved by another change"
  "lib/cmid/connection.cpp|moved by another change"
)
for entry in "${pending[@]}"; do
  keep=()
  for f in "${files[@]}"; do [ "$f" = "${entry%%|*}" ] || keep+=("$f"); done
  files=("${keep[@]}")
done

failed=0
for rule in "${rules[@]}"; do
  what=${rule%%|*}
  pattern=${rule#*|}
  if [ "${#files[@]}" -gt 0 ] && hits=$(grep -nE -- "$pattern" "${files[@]}" | grep -vE '^[^:]+:[0-9]+:[[:space:]]*//'); then
    echo "OS or Kerberos call above the platform layer: $what" >&2
    echo "$hits" >&2
    failed=1
  fi
done
exit "$failed"
