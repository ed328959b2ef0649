#!/usr/bin/env bash
# Fuzzes the parsers of outside text and the checkpoint reader with libFuzzer
# under AddressSanitizer and UBSan, each target for SECONDS (default 600), one
# after the other. Every target starts from its seed corpus: the text targets
# from tests/fuzz/seeds/<target>, the checkpoint reader from small
# checkpoints built byte by byte and, when the torch reference venv exists,
# tiny networks saved by PyTorch itself. Each corpus grows in
# build/fuzz/corpus/<target>; findings (the inputs that crashed or broke a
# promise, with the fuzzer's log) go to build/fuzz/findings.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]
#
# TARGET: ffprobe_output, timecode, iso_date, drop_paths, version, numbers,
# checkpoint (default: all of them).
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_TO_RUN=${1:-600}
shift || true
TEXT_TARGETS=(ffprobe_output timecode iso_date drop_paths version numbers)
TARGETS=("$@")
[ ${#TARGETS[@]} -gt 0 ] || TARGETS=("${TEXT_TARGETS[@]}" checkpoint)
BUILD=build/fuzz
TORCH_PYTHON=${TORCH_PYTHON:-.venv-torch/bin/python}
FINDINGS="$BUILD/findings"

CC=clang-16 CXX=clang++-16 cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKESTRUN_BUILD_FUZZ=ON \
  -DKESTRUN_BUILD_TESTS=OFF -DKESTRUN_BUILD_GUI=OFF -DKESTRUN_BUILD_BENCH=OFF > /dev/null
BUILD_TARGETS=()
for target in "${TARGETS[@]}"; do BUILD_TARGETS+=("${target}_fuzzer"); done
[[ " ${TARGETS[*]} " == *" checkpoint "* ]] && BUILD_TARGETS+=(checkpoint_seeds)
cmake --build "$BUILD" --target "${BUILD_TARGETS[@]}" > /dev/null

# The checkpoint reader's seeds are written by a program of the tests.
checkpoint_seeds() {
  local seeds="$BUILD/seeds/checkpoint"
  mkdir -p "$seeds"
  "$BUILD/checkpoint_seeds" "$seeds" > /dev/null
  if [ -x "$TORCH_PYTHON" ]; then
    for variant in "" "--half" "--plain-keys"; do
      "$TORCH_PYTHON" tests/python/beat_this_reference.py checkpoint "$seeds/torch_tiny${variant//-/_}.ckpt" \
        --tiny $variant > /dev/null
    done
  else
    echo "no torch reference at $TORCH_PYTHON: seeds made by PyTorch left out" >&2
  fi
  echo "$seeds"
}

export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
status=0
for target in "${TARGETS[@]}"; do
  corpus="$BUILD/corpus/$target"
  mkdir -p "$corpus" "$FINDINGS"
  if [ "$target" = checkpoint ]; then
    seeds=$(checkpoint_seeds)
    max_len=131072
  else
    seeds="tests/fuzz/seeds/$target"
    max_len=4096
  fi
  log="$FINDINGS/$target.log"
  echo "== $target: ${SECONDS_TO_RUN} s from $seeds"
  if ! "$BUILD/${target}_fuzzer" "$corpus" "$seeds" -max_total_time="$SECONDS_TO_RUN" -max_len="$max_len" \
      -rss_limit_mb=2048 -timeout=10 -artifact_prefix="$FINDINGS/$target-" -print_final_stats=1 \
      > "$log" 2>&1; then
    status=1
    echo "   FINDING: see $log" >&2
    grep -m 3 -E "ERROR|broken promise|runtime error" "$log" >&2 || true
  fi
  grep -E "^stat::(number_of_executed_units|peak_rss_mb)" "$log" | sed 's/^/   /' || true
  echo "   corpus: $(find "$corpus" -type f | wc -l) file(s)"
  echo "   findings: $(find "$FINDINGS" -maxdepth 1 -type f -name "$target-*" | wc -l) file(s)"
done
exit $status
