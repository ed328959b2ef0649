#!/usr/bin/env bash
# Beat accuracy on the generated corpus (tests/python/beat_corpus.py): for every
# song, the classical fallback tracker, the neural tracker with the bundled
# weights, the whole job's beats (before and after the grid, and its cuts with
# "every_beat" at 25 fps), librosa's beat_track and, as an independent
# reference, essentia's RhythmExtractor2013, scored against the MIDI tempo
# map; one row per song and the means, the held-out songs apart.
#
#   bench/beat_accuracy.sh [--smoke] [--hide-held-out] [--extra DIR]
#
#   --smoke           two songs only (a click track and a pop song)
#   --hide-held-out   leave out the rows of the held-out songs (while tuning)
#   --extra DIR       also the songs of DIR/manifest.json, held out: the songs
#                     that training/beat_data.py renders for its held-out split
#                     (styles and a sound font kept out of the training data);
#                     default $KESTRUN_BEAT_HELDOUT when set
#
# The corpus is rendered once and cached under $KESTRUN_BEAT_CORPUS
# (default ~/.cache/kestrun-beat-corpus), keyed by the generator's content.
# BUILD names the build folder to measure (default build/release, configured
# and built here); PYTHON the interpreter with the pinned tools;
# KEEP_RESULTS a folder to keep the per-song results in. essentia comes from
# PyPI into .venv-bench (bench/requirements-reference.txt), made here once.
set -euo pipefail
cd "$(dirname "$0")/.."
SMOKE=0
TABLE_ARGS=()
EXTRA=${KESTRUN_BEAT_HELDOUT:-}
while (($#)); do
  case "$1" in
    --smoke) SMOKE=1 ;;
    --hide-held-out) TABLE_ARGS+=(--hide-held-out) ;;
    --extra) EXTRA=${2:?--extra needs a folder}; shift ;;
    *) echo "usage: bench/beat_accuracy.sh [--smoke] [--hide-held-out] [--extra DIR]" >&2; exit 2 ;;
  esac
  shift
done
REFERENCE_VENV=.venv-bench
REFERENCE_REQ=bench/requirements-reference.txt
want=$(sha256sum "$REFERENCE_REQ" | cut -d' ' -f1)
if [ ! -x "$REFERENCE_VENV/bin/python" ] || [ "$(cat "$REFERENCE_VENV/.requirements.sha256" 2>/dev/null)" != "$want" ]; then
  /usr/bin/python3 -m venv "$REFERENCE_VENV"
  "$REFERENCE_VENV/bin/pip" install --quiet --disable-pip-version-check -r "$REFERENCE_REQ"
  echo "$want" > "$REFERENCE_VENV/.requirements.sha256"
fi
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
declare -A FOLDER
for name in "${SONGS[@]}"; do FOLDER[$name]=$CORPUS; done
if [ -n "$EXTRA" ] && [ "$SMOKE" = 0 ]; then
  mapfile -t MORE < <("$PYTHON" -c 'import json,sys; [print(s["name"]) for s in json.load(open(sys.argv[1]))["songs"]]' \
    "$EXTRA/manifest.json")
  for name in "${MORE[@]}"; do FOLDER[$name]=$EXTRA; done
  SONGS+=("${MORE[@]}")
  TABLE_ARGS+=(--extra "$EXTRA")
fi

SONGS=("${SONGS[@]/%/.mp3}")
for file in "${SONGS[@]}"; do
  name=${file%.mp3}
  echo "· $name" >&2
  # The job writes its WAV beside the song: a link keeps it out of the cache.
  song="$SONGS_DIR/$name.mp3"
  ln -sf "${FOLDER[$name]}/$name.mp3" "$song"
  "$BUILD/beat_track_file" "$song" > "$RESULTS/$name.tracker.json"
  if [ -f "$BUILD/models/kestrun_beats_1.ckpt" ]; then
    "$BUILD/beat_track_file" --bundled "$song" > "$RESULTS/$name.bundled.json"
  fi
  "$BUILD/kestrun-cli" generate --song "$song" --clips "$WORK/clip.mp4" --pattern every_beat \
    --timeline-fps 25 --out-dir "$WORK/out" --report "$RESULTS/$name.job.json" > "$WORK/$name.log"
done
# The references' beats depend on the songs and the pinned libraries only:
# kept beside the corpus (for the extra songs, in a folder of the corpus
# named after theirs).
reference_dir() {  # TOOL NAME
  if [ "${FOLDER[$2]}" = "$CORPUS" ]; then echo "$CORPUS/$1"; else
    echo "$CORPUS/$1-extra-$(basename "${FOLDER[$2]}")-$(stat -c %Y "${FOLDER[$2]}/manifest.json")"; fi
}
for tool in librosa essentia; do
  interpreter=$PYTHON
  [ "$tool" = essentia ] && interpreter=$REFERENCE_VENV/bin/python
  declare -A MISSING=()
  for file in "${SONGS[@]}"; do
    dir=$(reference_dir "$tool" "${file%.mp3}")
    mkdir -p "$dir"
    [ -f "$dir/${file%.mp3}.$tool.json" ] || MISSING[$dir]+="$SONGS_DIR/$file"$'\n'
  done
  for dir in "${!MISSING[@]}"; do
    mapfile -t files <<<"${MISSING[$dir]%$'\n'}"
    echo "· $tool (${#files[@]} songs)" >&2
    "$interpreter" tests/python/beat_accuracy.py "$tool" "$dir" "${files[@]}"
  done
  unset MISSING
  for file in "${SONGS[@]}"; do cp "$(reference_dir "$tool" "${file%.mp3}")/${file%.mp3}.$tool.json" "$RESULTS/"; done
done

"$PYTHON" tests/python/beat_accuracy.py table "$CORPUS" "$RESULTS" "${TABLE_ARGS[@]}"
# KEEP_RESULTS=DIR keeps the per-song results for a closer look.
if [ -n "${KEEP_RESULTS:-}" ]; then
  mkdir -p "$KEEP_RESULTS" && cp "$RESULTS"/*.json "$KEEP_RESULTS"/
fi
