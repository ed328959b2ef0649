#!/usr/bin/env bash
# Times onset envelope + beat tracking in C++ and in librosa on the same
# generated three-minute song, in one run, and prints both figures and the
# ratio (median of the repetitions; decoding is not timed on either side).
#
#   bench/run_onset_beat_bench.sh [PYTHON]
#
# PYTHON defaults to the project venv (.venv/bin/python).
set -euo pipefail
cd "$(dirname "$0")/.."
PYTHON=${1:-.venv/bin/python}
source bench/common.sh
source bench/support/song.sh
REPS=${REPS:-7}

bench_build onset_beat_bench

SONG="$WORK/song.wav"
make_bench_song "$(bench_groove_expr)" 22050 180 "$SONG"

KESTRUN_BENCH_SONG="$SONG" "$BUILD/onset_beat_bench" --benchmark_repetitions="$REPS" \
  --benchmark_report_aggregates_only=true --benchmark_format=json --benchmark_out="$WORK/cpp.json" \
  --benchmark_out_format=json > /dev/null
"$PYTHON" bench/librosa_onset_beat_time.py "$SONG" "$REPS" > "$WORK/librosa.json"

"$PYTHON" - "$WORK/cpp.json" "$WORK/librosa.json" <<'PY'
import json, sys
cpp = {b["name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
ref = json.load(open(sys.argv[2]))
def cpp_ms(name, stat):
    return cpp[f"{name}_{stat}"]["real_time"]
rows = [("onset_strength + beat_track (two spectrograms each side)", "BM_OnsetEnvelopeAndBeatTrack", "default"),
        ("same results from one shared dB mel spectrogram", "BM_SharedSpectrogramOnsetAndBeatTrack", "shared_spectrogram")]
print("three-minute song at 22050 Hz, %d repetitions, median (min)" % cpp["BM_OnsetEnvelopeAndBeatTrack_median"]["repetitions"])
for label, bench, key in rows:
    c, cmin = cpp_ms(bench, "median"), cpp_ms(bench, "min")
    p, pmin = ref[key]["median_ms"], ref[key]["min_ms"]
    print(f"{label}:\n  C++     {c:8.1f} ms ({cmin:.1f})\n  librosa {p:8.1f} ms ({pmin:.1f})\n  ratio   {p / c:8.1f}x ({pmin / cmin:.1f}x)")
print(f"librosa tempo {ref['default']['tempo']:.2f} BPM, {ref['default']['beats']} beats")
PY
