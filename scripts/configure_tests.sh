#!/usr/bin/env bash
# Configures the test build (AddressSanitizer + UBSan, warnings as errors) in
# the given folder, for scripts/test.sh and scripts/make_references.sh.
#   scripts/configure_tests.sh BUILD_FOLDER
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKESTRUN_SANITIZE=ON -DKESTRUN_WERROR=ON -DKESTRUN_BUILD_BENCH=OFF \
  -DKESTRUN_TORCH_PYTHON="$PWD/.venv-torch/bin/python"
