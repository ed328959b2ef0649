#!/usr/bin/env bash
# Builds the desktop program, starts it under Xvfb at its initial size and
# saves a screenshot of the window (and of its whole scrollable body).
# Usage: scripts/screenshot.sh [output.png]   (default: build/dev/kestrun-window.png)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=build/dev
OUT=${1:-$BUILD/kestrun-window.png}
case "$OUT" in /*) ;; *) OUT="$PWD/$OUT" ;; esac

cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null
ninja -C "$BUILD" kestrun

# A throw-away home keeps the screenshot run out of the real diagnostic log.
HOME_DIR=$(mktemp -d)
trap 'rm -rf "$HOME_DIR"' EXIT
mkdir -p "$(dirname "$OUT")"
HOME="$HOME_DIR" KESTRUN_SCREENSHOT="$OUT" timeout 120 \
  xvfb-run -a -s "-screen 0 1280x1024x24" "$BUILD/kestrun"
echo "Saved $OUT and ${OUT%.png}-body.png"
