#!/usr/bin/env bash
# Sets everything up, builds with AddressSanitizer and UBSan, runs every test
# on all cores (each test at most 120 s), then checks formatting and runs
# clang-tidy (scripts/lint.sh). Ends with the time of each step and the ten
# slowest tests.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=build/asan
steps=()
# Runs a step and notes its time; its exit status is the step's.
step() {
  local name=$1 start=$SECONDS rc=0
  shift
  "$@" || rc=$?
  steps+=("$(printf '%-6s %4d s' "$name" $((SECONDS - start)))")
  return "$rc"
}

step setup bash scripts/setup.sh
step build sh -c "bash scripts/configure_tests.sh '$BUILD' && cmake --build '$BUILD'"
export QT_QPA_PLATFORM=offscreen
mkdir -p "$BUILD/Testing"
status=0
step tests ctest --test-dir "$BUILD" --output-on-failure -j "$(nproc)" --output-log "$BUILD/Testing/ctest.log" ||
  status=$?
if [ "$status" -eq 0 ]; then
  step lint bash scripts/lint.sh "$BUILD" || status=$?
fi

echo
echo "test.sh: $((SECONDS / 60)) min $((SECONDS % 60)) s in all, on $(nproc) cores"
printf '  %s\n' "${steps[@]}"
echo "The ten slowest tests:"
# ctest's result lines: "12/600 Test #34: Suite.Name ....   Passed    1.23 sec".
awk '/ Test +#[0-9]+: / { for (i = 1; i <= NF; i++) if ($i == "sec") print $(i - 1), $4 }' \
  "$BUILD/Testing/ctest.log" | sort -rn | awk 'NR <= 10 { printf "  %7.2f s  %s\n", $1, $2 }'
exit "$status"
