#!/usr/bin/env bash
# Checks that every C++ file follows .clang-format, and runs clang-tidy with
# .clang-tidy over the program's sources, using the compile commands of a
# configured build folder (default build/asan), on all cores. A unit found
# clean before and unchanged since (scripts/tidy_cache.py) is not run again.
# Fails when any unit has a finding.
#   scripts/lint.sh [BUILD_FOLDER]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build/asan}
[ -f "$BUILD/compile_commands.json" ] || { echo "lint: configure $BUILD first (no compile_commands.json)" >&2; exit 2; }

mapfile -t files < <(git ls-files '*.cpp' '*.h')
echo "lint: clang-format on ${#files[@]} files"
clang-format --dry-run -Werror "${files[@]}"

# clang-tidy on every unit under src/ that changed since it was last found
# clean (scripts/tidy_cache.py), on all cores.
mapfile -t units < <(python3 scripts/tidy_cache.py changed "$BUILD" "$PWD/src" | sed '/^$/d')
log=$BUILD/clang-tidy.log
clean=$BUILD/clang-tidy.clean
: > "$log"
: > "$clean"
if ((${#units[@]})); then
  printf '%s\0' "${units[@]}" | xargs -0 -P "$(nproc)" -I{} sh -c \
    'if out=$(clang-tidy -p "$1" --quiet "$2" 2>&1); then echo "$2" >> "$3"; else printf "%s\n" "$out" >> "$4"; fi' \
    tidy "$BUILD" {} "$clean" "$log"
  mapfile -t found_clean < "$clean"
  if ((${#found_clean[@]})); then python3 scripts/tidy_cache.py clean "$BUILD" "${found_clean[@]}"; fi
  if ((${#found_clean[@]} < ${#units[@]})); then
    grep -E "(warning|error):" "$log" | sort -u | head -50 >&2
    echo "lint: clang-tidy found problems in $((${#units[@]} - ${#found_clean[@]})) units (whole log: $log)" >&2
    exit 1
  fi
fi
echo "lint: clean"
