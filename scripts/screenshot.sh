#!/usr/bin/env bash
# Builds the desktop program, starts it under Xvfb at its initial size and
# uses it as a new user would, saving screenshots on the way: the window and
# its whole scrollable body; a generated song chosen, a segment chosen with
# the handles and the preview playing; a folder of clips chosen and its list
# (good clips, a file with sound only, a file that is not a clip, a damaged
# one); the page scrolled to its end with the wheel; a job mid-way and after
# Cancel; a second job finished and the post-export dialog it opened; the
# window with the update banner. The exports start no desktop program.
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

# A folder of clips as a camera card gives them, with what a user may find
# beside them: a file with sound only, notes, a damaged file.
CLIPS="$HOME_DIR/wedding-day"
mkdir -p "$CLIPS"
clip() {  # name rate seconds [ffmpeg output options...]
  local name=$1 rate=$2 seconds=$3
  shift 3
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=320x180:rate=$rate" -t "$seconds" -pix_fmt yuv420p "$@" \
    "$CLIPS/$name"
}
clip C0001.MP4 25 6 -metadata creation_time=2026-06-13T14:02:11Z
clip C0002.MP4 25 4.5 -metadata creation_time=2026-06-13T14:09:40Z
clip C0003.MP4 50 8 -metadata creation_time=2026-06-13T15:31:05Z
clip "drone over the church.mov" 30000/1001 12
clip phone-toast.mp4 30 3
ffmpeg -v error -y -f lavfi -i "sine=frequency=440:duration=3" -c:a aac "$CLIPS/voice memo.m4v"
printf 'shot list\n' >"$CLIPS/notes.txt"
head -c 8192 /dev/urandom >"$CLIPS/C0004.MP4"

# The preview really plays through ffplay, into SDL's silent audio driver.
HOME="$HOME_DIR" KESTRUN_SCREENSHOT="$OUT" KESTRUN_SCREENSHOT_SONG="$SONG" KESTRUN_SCREENSHOT_CLIPS="$CLIPS" \
  SDL_AUDIODRIVER=dummy timeout 600 xvfb-run -a -s "-screen 0 ${SCREEN}x24" "$BUILD/kestrun"
base=${OUT%.png}
echo "Saved $OUT and $base-{body,song,clips,scrolled,progress,stopped,done,grid,grid-canvas,grid-doubled,dialog,screen,banner}.png"
