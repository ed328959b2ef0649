#!/usr/bin/env bash
# Sets everything up, builds with AddressSanitizer and UBSan, runs every test,
# then checks formatting and runs clang-tidy (scripts/lint.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
BUILD=build/asan
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKESTRUN_SANITIZE=ON -DKESTRUN_WERROR=ON -DKESTRUN_BUILD_BENCH=OFF \
  -DKESTRUN_TORCH_PYTHON="$PWD/.venv-torch/bin/python"
cmake --build "$BUILD"
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$BUILD" --output-on-failure -j 2
bash scripts/lint.sh "$BUILD"
