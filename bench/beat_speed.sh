#!/usr/bin/env bash
# Speed of the job's beat trackers (the neural one with the bundled weights,
# and the classical fallback) against librosa's beat_track on the same
# 3.5-minute song, side by side in one run: decoding (ffmpeg at 22050 Hz for
# ours, librosa.load for librosa) and tracking, each the median of REPS runs
# after one warm-up run (which compiles librosa's numba functions), and the
# peak resident memory of our runs. The runs take turns, one of each, all on
# the same CORES (default two: 0,1; "all" for no limit).
#
#   bench/beat_speed.sh
#
# The song is the corpus's pop song (tests/python/beat_corpus.py) played
# three times over and cut to 210 s. PYTHON, BUILD and KESTRUN_BEAT_CORPUS as
# in bench/beat_accuracy.sh; REPS defaults to 5. The bundled model's goals:
# at most 3 s and 300 MB on two cores.
set -euo pipefail
cd "$(dirname "$0")/.."
PYTHON=${PYTHON:-.venv/bin/python}
BUILD=${BUILD:-build/release}
REPS=${REPS:-5}
CORES=${CORES:-0,1}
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

PIN=()
[ "$CORES" = all ] || PIN=(taskset -c "$CORES")
"${PIN[@]}" "$PYTHON" - "$SONG" "$REPS" "$BUILD/beat_track_file" "$CORES" <<'PY'
import json, statistics, subprocess, sys, tempfile
sys.path.insert(0, "tests/python")
from beat_accuracy import run_librosa  # noqa: E402

song, reps, tracker, cores = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]

def run_ours(*flags):
    # The peak memory as /usr/bin/time reports it: a child of this process
    # would count this interpreter's pages from before its exec.
    with tempfile.NamedTemporaryFile("r") as peak:
        run = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", peak.name, tracker, *flags, song], check=True,
                             capture_output=True, text=True)
        result = json.loads(run.stdout)
        result["peak_mb"] = int(peak.read().split()[-1]) / 1024.0
    return result

run_ours(), run_ours("--bundled"), run_librosa(song)  # warm-up
# One run of each in turn, so that all meet the machine in the same state.
fallback, bundled, theirs = [], [], []
for _ in range(reps):
    bundled.append(run_ours("--bundled"))
    fallback.append(run_ours())
    theirs.append(run_librosa(song))
def median(rows, key):
    return statistics.median(r[key] for r in rows)
def both(rows):
    return statistics.median(r["decode_seconds"] + r["track_seconds"] for r in rows)
b_track, b_all, b_mb = median(bundled, "track_seconds"), both(bundled), max(r["peak_mb"] for r in bundled)
f_track, f_all, f_mb = median(fallback, "track_seconds"), both(fallback), max(r["peak_mb"] for r in fallback)
t_track, t_all = median(theirs, "track_seconds"), median(theirs, "seconds")
print("3.5-minute song, median of %d runs, each tracker in turn, cores %s" % (reps, cores))
print("                      bundled model    fallback      librosa beat_track | bundled/librosa  bundled/fallback")
print("tracking only         %8.3f s     %8.3f s     %8.3f s          | %6.2fx          %6.2fx" % (
    b_track, f_track, t_track, b_track / t_track, b_track / f_track))
print("decoding + tracking   %8.3f s     %8.3f s     %8.3f s          | %6.2fx          %6.2fx" % (
    b_all, f_all, t_all, b_all / t_all, b_all / f_all))
print("peak memory           %8.1f MB    %8.1f MB" % (b_mb, f_mb))
PY
