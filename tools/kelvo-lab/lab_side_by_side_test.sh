#!/bin/bash
# Two labs at once, round after round: a plain one and one with a second local
# user squatting beside it, each in its own machine root and namespaces. Every
# round both must end "[lab] ok"; a failed round prints both outputs. Root only
# (exit 2, the lab's skip status, otherwise).
# Usage: lab_side_by_side_test.sh <kelvo-lab program> [rounds]
set -uo pipefail
lab=$1
rounds=${2:-20}
if [ "$(id -u)" != 0 ]; then
  echo "skipped: the lab needs root"
  exit 2
fi
work=$(mktemp -d /tmp/kelvo-lab-pair.XXXXXX)
trap 'rm -rf "$work"' EXIT
for round in $(seq 1 "$rounds"); do
  "$lab" --bulk 1 >"$work/plain.out" 2>&1 &
  plain=$!
  "$lab" --squat --bulk 1 >"$work/squat.out" 2>&1 &
  squat=$!
  wait "$plain"; plain_status=$?
  wait "$squat"; squat_status=$?
  if [ "$plain_status" != 0 ] || [ "$squat_status" != 0 ] ||
     [ "$(tail -n 1 "$work/plain.out")" != "[lab] ok" ] || [ "$(tail -n 1 "$work/squat.out")" != "[lab] ok" ]; then
    echo "FAILED in round $round of $rounds (plain lab: status $plain_status, squatted lab: status $squat_status)"
    echo "--- the plain lab:"; cat "$work/plain.out"
    echo "--- the squatted lab:"; cat "$work/squat.out"
    exit 1
  fi
  echo "round $round: both labs ok"
done
echo "$rounds rounds of two labs side by side: every round ok"
