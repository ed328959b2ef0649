#!/usr/bin/env bash
# Checks that every C++ file follows .clang-format, and runs clang-tidy with
# .clang-tidy over the program's sources, using the compile commands of a
# configured build folder (default build/asan). Fails on the first finding.
#   scripts/lint.sh [BUILD_FOLDER]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build/asan}
[ -f "$BUILD/compile_commands.json" ] || { echo "lint: configure $BUILD first (no compile_commands.json)" >&2; exit 2; }

mapfile -t files < <(git ls-files '*.cpp' '*.h')
echo "lint: clang-format on ${#files[@]} files"
clang-format --dry-run -Werror "${files[@]}"

echo "lint: clang-tidy on src/"
run-clang-tidy -p "$BUILD" -j 2 -quiet "$PWD/src/" > "$BUILD/clang-tidy.log" 2>&1 || {
  grep -E "(warning|error):" "$BUILD/clang-tidy.log" | sort -u | head -50 >&2
  echo "lint: clang-tidy found problems (whole log: $BUILD/clang-tidy.log)" >&2
  exit 1
}
echo "lint: clean"
