#!/usr/bin/env bash
# Every library lookup lives in cmake/Dependencies.cmake, with its reason: fails,
# naming the places, when a CMake file elsewhere looks a package up or links a
# library by a hard-coded path.
set -euo pipefail
cd "$(dirname "$0")/.."
pattern='^[[:space:]]*(find_package|pkg_check_modules|pkg_search_module|find_library|find_path)[[:space:]]*\(|/usr/(local/)?lib[^[:space:]"]*\.(a|so)([[:space:]")]|$)'
list_cmake_files() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -- 'CMakeLists.txt' '**/CMakeLists.txt' '*.cmake' '**/*.cmake'
  else
    # No checkout (an unpacked source tree): every CMake file outside build trees.
    find . \( -name CMakeFiles -o -name '_deps' \) -prune -o \( -name CMakeLists.txt -o -name '*.cmake' \) -print \
      | sed 's|^\./||' | grep -vE '(^|/)build[^/]*/'
  fi
}
found=$(list_cmake_files \
  | grep -v '^cmake/Dependencies\.cmake$' \
  | xargs grep -nE "$pattern" -- 2>/dev/null \
  | grep -vE 'SOFTHSM2_MODULE=' || true)
if [ -n "$found" ]; then
  echo "check-deps: library lookups outside cmake/Dependencies.cmake:" >&2
  echo "$found" >&2
  exit 1
fi
echo "check-deps: every lookup is in cmake/Dependencies.cmake"
