#!/usr/bin/env bash
# Fuzzes the checkpoint reader (zip archive, pickle, tensors, network
# weights) with libFuzzer under AddressSanitizer and UBSan for SECONDS
# (default 600), starting from seeds made by the tests' tools: small
# checkpoints built byte by byte, and, when the torch reference venv exists,
# tiny networks saved by PyTorch itself. Findings are written to
# build/fuzz/findings; the corpus grows in build/fuzz/corpus.
#
#   scripts/fuzz_checkpoint.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_TO_RUN=${1:-600}
BUILD=build/fuzz
TORCH_PYTHON=${TORCH_PYTHON:-.venv-torch/bin/python}

CC=clang-16 CXX=clang++-16 cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKESTRUN_BUILD_FUZZ=ON \
  -DKESTRUN_BUILD_TESTS=OFF -DKESTRUN_BUILD_GUI=OFF -DKESTRUN_BUILD_BENCH=OFF > /dev/null
cmake --build "$BUILD" --target checkpoint_fuzzer checkpoint_seeds > /dev/null

SEEDS="$BUILD/seeds"
CORPUS="$BUILD/corpus"
FINDINGS="$BUILD/findings"
mkdir -p "$SEEDS" "$CORPUS" "$FINDINGS"
"$BUILD/checkpoint_seeds" "$SEEDS"
if [ -x "$TORCH_PYTHON" ]; then
  for variant in "" "--half" "--plain-keys"; do
    "$TORCH_PYTHON" tests/python/beat_this_reference.py checkpoint "$SEEDS/torch_tiny${variant//-/_}.ckpt" \
      --tiny $variant > /dev/null
  done
else
  echo "no torch reference at $TORCH_PYTHON: seeds made by PyTorch left out" >&2
fi

"$BUILD/checkpoint_fuzzer" "$CORPUS" "$SEEDS" -max_total_time="$SECONDS_TO_RUN" -max_len=131072 \
  -rss_limit_mb=2048 -timeout=10 -artifact_prefix="$FINDINGS/" -print_final_stats=1 2>&1 | tail -25
echo "findings: $(find "$FINDINGS" -type f | wc -l) file(s) in $FINDINGS"
