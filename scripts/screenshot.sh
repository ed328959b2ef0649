#!/usr/bin/env bash
# Builds the desktop program, starts it under Xvfb at its initial size and
# saves screenshots: the window and its whole scrollable body, then, with a
# generated song loaded, the window with the waveform, a segment chosen with
# the handles and the preview playing, a job mid-way and after Cancel, the
# post-export dialog, and the window
# with the update banner.
# Usage: scripts/screenshot.sh [output.png [WIDTHxHEIGHT [SONG]]]
#   (defaults: build/dev/kestrun-window.png on a 1280x1024 screen; the window
#   takes at most the screen's size; SONG instead of the generated minute)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=build/dev
OUT=${1:-$BUILD/kestrun-window.png}
SCREEN=${2:-1280x1024}
case "$OUT" in /*) ;; *) OUT="$PWD/$OUT" ;; esac

cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null
ninja -C "$BUILD" kestrun

# A throw-away home keeps the screenshot run out of the real diagnostic log.
HOME_DIR=$(mktemp -d)
trap 'rm -rf "$HOME_DIR"' EXIT
mkdir -p "$(dirname "$OUT")"

# A minute of pulsing tones, so that the waveform has something to show;
# a song given is copied, so that the job's files stay beside the copy.
if [ -n "${3:-}" ]; then
  SONG="$HOME_DIR/$(basename "$3")"
  cp "$3" "$SONG"
else
  SONG="$HOME_DIR/demo-song.wav"
  ffmpeg -v error -y -f lavfi -i \
    "aevalsrc='(0.7*sin(2*PI*110*t)*exp(-7*mod(t,0.5))+0.25*sin(2*PI*440*t)*(0.5+0.5*sin(2*PI*t/9)))*(0.35+0.65*sin(PI*t/60)^2)':s=44100:d=60" \
    "$SONG"
fi

# The preview really plays through ffplay, into SDL's silent audio driver.
HOME="$HOME_DIR" KESTRUN_SCREENSHOT="$OUT" KESTRUN_SCREENSHOT_SONG="$SONG" SDL_AUDIODRIVER=dummy \
  timeout 600 xvfb-run -a -s "-screen 0 ${SCREEN}x24" "$BUILD/kestrun"
base=${OUT%.png}
echo "Saved $OUT, $base-body.png, $base-song.png, $base-progress.png, $base-stopped.png, $base-grid.png," \
  "$base-grid-canvas.png, $base-grid-doubled.png, $base-dialog.png and $base-banner.png"
