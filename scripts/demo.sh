#!/usr/bin/env bash
# Sets everything up, builds Kestrun and runs the whole job on a generated demo
# song and clips. The timeline goes to the folder given as first argument
# (default: ./demo-output).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
BUILD=build/release
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$BUILD" --target kestrun-cli
"$BUILD/kestrun-cli" demo --out-dir "${1:-demo-output}"
