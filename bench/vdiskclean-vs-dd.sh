#!/usr/bin/env bash
# vdiskclean against its anchor: overwriting a preallocated flat disk image
# through the virtual-disk library stand-in, beside dd writing the same bytes in
# the same 512 KiB steps with a final fsync. Runs interleaved, prints the median
# (with min and max) of each and the ratio of the medians.
#   BUILD_DIR  build folder (build)      SIZE_MIB  image size (1024)      RUNS  repetitions (5)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
SIZE_MIB=${SIZE_MIB:-1024}
RUNS=${RUNS:-5}
PROGRAM=$PWD/$BUILD_DIR/bin/vdiskclean
[ -x "$PROGRAM" ] || { echo "build vdiskclean first ($PROGRAM)"; exit 1; }

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export KELVO_MACHINE_ROOT=$WORK/machine
HOST=$KELVO_MACHINE_ROOT/vdisk-hosts/bench
mkdir -p "$HOST/datastores/ds/vm"
printf 'user=u\npassword=p\nthumbprint=t\n' >"$HOST/host.conf"
DISK=$HOST/datastores/ds/vm/disk.vmdk
qemu-img create -q -f vmdk -o subformat=monolithicFlat "$DISK" "${SIZE_MIB}M"
FLAT=$HOST/datastores/ds/vm/disk-flat.vmdk
fallocate -l "${SIZE_MIB}M" "$FLAT"

now() { date +%s.%N; }
project=() anchor=()
for _ in $(seq "$RUNS"); do
  t0=$(now)
  "$PROGRAM" -s bench -u u -p p -m t -v "[ds] vm/vm.vmx" -d "[ds] vm/disk.vmdk" -t 0 >/dev/null
  t1=$(now)
  dd if=/dev/zero of="$FLAT" bs=512K count=$((SIZE_MIB * 2)) conv=notrunc,fsync status=none
  t2=$(now)
  project+=("$(awk "BEGIN {print $t1 - $t0}")")
  anchor+=("$(awk "BEGIN {print $t2 - $t1}")")
done

stats() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {printf "%.3f %.3f %.3f", v[int((NR+1)/2)], v[1], v[NR]}'; }
read -r pm pmin pmax <<<"$(stats "${project[@]}")"
read -r am amin amax <<<"$(stats "${anchor[@]}")"
printf 'vdiskclean %d MiB flat image: median %ss (min %s, max %s)\n' "$SIZE_MIB" "$pm" "$pmin" "$pmax"
printf 'dd bs=512K conv=notrunc,fsync:  median %ss (min %s, max %s)\n' "$am" "$amin" "$amax"
awk -v p="$pm" -v a="$am" 'BEGIN {printf "ratio (vdiskclean / dd): %.2f\n", p / a}'
