#!/usr/bin/env bash
# Speed of the job's fallback beat tracker against librosa's beat_track on the
# same 3.5-minute song, side by side in one run: decoding (ffmpeg at 22050 Hz
# for ours, librosa.load for librosa) and tracking, each the median of REPS
# runs after one warm-up run (which compiles librosa's numba functions). The
# runs alternate, one of ours and one of librosa's in turn.
#
#   bench/beat_speed.sh
#
# The song is the corpus's pop song (tests/python/beat_corpus.py) played
# three times over and cut to 210 s. PYTHON, BUILD and KESTRUN_BEAT_CORPUS as
# in bench/beat_accuracy.sh; REPS defaults to 5.
set -euo pipefail
cd "$(dirname "$0")/.."
PYTHON=${PYTHON:-.venv/bin/python}
BUILD=${BUILD:-build/release}
REPS=${REPS:-5}
CACHE=${KESTRUN_BEAT_CORPUS:-$HOME/.cache/kestrun-beat-corpus}

if [ "$BUILD" = build/release ]; then
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" \
    -DKESTRUN_BUILD_TESTS=OFF -DKESTRUN_BUILD_GUI=OFF > /dev/null
  cmake --build "$BUILD" --target beat_track_file > /dev/null
fi
CORPUS=$("$PYTHON" tests/python/beat_corpus.py render "$CACHE")
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
SONG="$WORK/song.mp3"
ffmpeg -v error -stream_loop 2 -i "$CORPUS/pop_96.mp3" -t 210 -c:a libmp3lame -b:a 192k "$SONG"

"$PYTHON" - "$SONG" "$REPS" "$BUILD/beat_track_file" <<'PY'
import json, statistics, subprocess, sys
sys.path.insert(0, "tests/python")
from beat_accuracy import run_librosa  # noqa: E402

song, reps, tracker = sys.argv[1], int(sys.argv[2]), sys.argv[3]

def run_ours():
    run = subprocess.run([tracker, song], check=True, capture_output=True, text=True)
    return json.loads(run.stdout)

run_ours(), run_librosa(song)  # warm-up
# One run of each in turn, so that both meet the machine in the same state.
ours, theirs = [], []
for _ in range(reps):
    ours.append(run_ours())
    theirs.append(run_librosa(song))
def median(rows, key):
    return statistics.median(r[key] for r in rows)
o_track, o_all = median(ours, "track_seconds"), statistics.median(r["decode_seconds"] + r["track_seconds"] for r in ours)
t_track, t_all = median(theirs, "track_seconds"), median(theirs, "seconds")
print("3.5-minute song, median of %d runs, ours and librosa's in turn" % reps)
print("                      ours (fallback)   librosa beat_track   ratio")
print("tracking only         %8.3f s        %8.3f s          %5.1fx" % (o_track, t_track, t_track / o_track))
print("decoding + tracking   %8.3f s        %8.3f s          %5.1fx" % (o_all, t_all, t_all / o_all))
PY
