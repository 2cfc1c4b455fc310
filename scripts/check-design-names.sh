#!/usr/bin/env bash
# The table "Classes the design names, and the class that builds each" in
# docs/units.md says, for each name the design gives that no file defines, which
# file and class build it. This check keeps the table true: every file named in
# a row's second column exists, and every other name in that column occurs as a
# word in one of the row's files. A design name the table lists that a file now
# defines (a rename or an alias) is reported, without failing, so its row can go.
# Usage: check-design-names.sh [table file] [tree root]
set -euo pipefail
cd "$(dirname "$0")/.."
doc=${1:-docs/units.md}
root=${2:-.}
heading='## Classes the design names, and the class that builds each'

grep -qxF "$heading" "$doc" || { echo "check-design-names: no section \"$heading\" in $doc" >&2; exit 1; }

fail=0
rows=0
designed_names=()
while IFS= read -r line; do
  # | `Name`, `Name` | `file`: `Class`, ... | why |
  IFS='|' read -r _ designed built _ <<<"$line"
  [[ $built == *'`'* ]] || continue
  files=()
  names=()
  while IFS= read -r tok; do
    if [[ $tok == */* ]]; then files+=("$tok"); else names+=("$tok"); fi
  done < <(grep -o '`[^`]*`' <<<"$built" | tr -d '`')
  (( ${#files[@]} )) || continue
  rows=$((rows + 1))
  for f in "${files[@]}"; do
    [[ -f $root/$f ]] || { echo "check-design-names: $f (row of$designed) does not exist" >&2; fail=1; }
  done
  for n in "${names[@]}"; do
    found=0
    for f in "${files[@]}"; do
      [[ -f $root/$f ]] && grep -qw -- "$n" "$root/$f" && { found=1; break; }
    done
    (( found )) || { echo "check-design-names: $n is in none of ${files[*]} (row of$designed)" >&2; fail=1; }
  done
  while IFS= read -r d; do designed_names+=("$d"); done < <(grep -o '`[A-Za-z_][A-Za-z0-9_]*`' <<<"$designed" | tr -d '`')
done < <(sed -n "/^$heading\$/,/^## /p" "$doc" | grep '^|')

# The design's names of the table that a file now defines (one grep for all): a
# class or struct whose name is followed by its bases, its body or the line's
# end, or an alias; not a forward declaration, and not the name in a text such
# as a decorated name "<5006,class CName>::".
if (( ${#designed_names[@]} )); then
  alternatives=$(IFS='|'; echo "${designed_names[*]}")
  while IFS= read -r hit; do
    echo "check-design-names: warning: now defined in the tree, its row can go: $hit" >&2
  done < <(git -C "$root" grep -nE "(class|struct)[[:space:]]+($alternatives)([[:space:]]+final)?[[:space:]]*([:{]|\$)|using[[:space:]]+($alternatives)[[:space:]]*=" -- '*.h' '*.cpp' || true)
fi

(( rows )) || { echo "check-design-names: the table in $doc has no rows" >&2; exit 1; }
if (( fail )); then exit 1; fi
echo "check-design-names: $rows rows hold"
