#!/usr/bin/env bash
# Beat accuracy on the generated corpus (tests/python/beat_corpus.py): for every
# song, the classical fallback tracker, the whole job's beats (before and after
# the grid, and its cuts with "every_beat" at 25 fps) and librosa's beat_track,
# scored against the MIDI tempo map; one row per song and the means.
#
#   bench/beat_accuracy.sh [--smoke] [--hide-held-out]
#
#   --smoke           two songs only (a click track and a pop song)
#   --hide-held-out   leave out the rows of the held-out songs (while tuning)
#
# The corpus is rendered once and cached under $KESTRUN_BEAT_CORPUS
# (default ~/.cache/kestrun-beat-corpus), keyed by the generator's content.
# BUILD names the build folder to measure (default build/release, configured
# and built here); PYTHON the interpreter with the pinned tools;
# KEEP_RESULTS a folder to keep the per-song results in.
set -euo pipefail
cd "$(dirname "$0")/.."
SMOKE=0
TABLE_ARGS=()
for arg in "$@"; do
  case "$arg" in
    --smoke) SMOKE=1 ;;
    --hide-held-out) TABLE_ARGS+=(--hide-held-out) ;;
    *) echo "usage: bench/beat_accuracy.sh [--smoke] [--hide-held-out]" >&2; exit 2 ;;
  esac
done
PYTHON=${PYTHON:-.venv/bin/python}
BUILD=${BUILD:-build/release}
CACHE=${KESTRUN_BEAT_CORPUS:-$HOME/.cache/kestrun-beat-corpus}

if [ "$BUILD" = build/release ]; then
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" \
    -DKESTRUN_BUILD_TESTS=OFF -DKESTRUN_BUILD_GUI=OFF > /dev/null
  cmake --build "$BUILD" --target kestrun-cli beat_track_file > /dev/null
fi

CORPUS=$("$PYTHON" tests/python/beat_corpus.py render "$CACHE")
WORK=$(mktemp -d)
# The job seeds its choices (which beats a cut skips, at sensitivity 0.5)
# from the song's path, so the songs are linked from one fixed folder: two
# runs of the same build then make the same cuts. One run at a time uses it.
SONGS_DIR="${TMPDIR:-/tmp}/kestrun-beat-accuracy-songs"
exec 9> "$SONGS_DIR.lock"
if ! flock -n 9; then
  echo "bench/beat_accuracy.sh: another run is using $SONGS_DIR; wait for it to finish" >&2
  exit 1
fi
trap 'rm -rf "$WORK" "$SONGS_DIR"' EXIT
rm -rf "$SONGS_DIR"
RESULTS="$WORK/results"
mkdir -p "$RESULTS" "$SONGS_DIR" "$WORK/out"
# One short clip: every gap of the edit takes a stretch of it.
ffmpeg -v error -f lavfi -i testsrc=size=320x180:rate=25:duration=4 -pix_fmt yuv420p "$WORK/clip.mp4"

if [ "$SMOKE" = 1 ]; then
  SONGS=(click_128 pop_96)
else
  mapfile -t SONGS < <("$PYTHON" -c 'import json,sys; [print(s["name"]) for s in json.load(open(sys.argv[1]))["songs"]]' \
    "$CORPUS/manifest.json")
fi

SONGS=("${SONGS[@]/%/.mp3}")
for file in "${SONGS[@]}"; do
  name=${file%.mp3}
  echo "· $name" >&2
  # The job writes its WAV beside the song: a link keeps it out of the cache.
  song="$SONGS_DIR/$name.mp3"
  ln -sf "$CORPUS/$name.mp3" "$song"
  "$BUILD/beat_track_file" "$song" > "$RESULTS/$name.tracker.json"
  "$BUILD/kestrun-cli" generate --song "$song" --clips "$WORK/clip.mp4" --pattern every_beat \
    --timeline-fps 25 --out-dir "$WORK/out" --report "$RESULTS/$name.job.json" > "$WORK/$name.log"
done
# librosa's beats depend on the corpus and the pinned librosa only: kept beside the corpus.
LIBROSA="$CORPUS/librosa"
mkdir -p "$LIBROSA"
MISSING=()
for file in "${SONGS[@]}"; do
  [ -f "$LIBROSA/${file%.mp3}.librosa.json" ] || MISSING+=("$SONGS_DIR/$file")
done
if ((${#MISSING[@]})); then
  echo "· librosa (${#MISSING[@]} songs)" >&2
  "$PYTHON" tests/python/beat_accuracy.py librosa "$LIBROSA" "${MISSING[@]}"
fi
for file in "${SONGS[@]}"; do cp "$LIBROSA/${file%.mp3}.librosa.json" "$RESULTS/"; done

"$PYTHON" tests/python/beat_accuracy.py table "$CORPUS" "$RESULTS" "${TABLE_ARGS[@]}"
# KEEP_RESULTS=DIR keeps the per-song results for a closer look.
if [ -n "${KEEP_RESULTS:-}" ]; then
  mkdir -p "$KEEP_RESULTS" && cp "$RESULTS"/*.json "$KEEP_RESULTS"/
fi
