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
REPS=${REPS:-7}

bench_build onset_beat_bench

SONG="$WORK/song.wav"
B=0.46875  # seconds per beat: 128 BPM
EXPR="0.5*(0.8*sin(2*PI*55*mod(t,$B)*(1+2*exp(-30*mod(t,$B))))*exp(-9*mod(t,$B))"
EXPR+=" + (0.5*(random(0)*2-1)+0.3*sin(2*PI*180*t))*exp(-18*mod(t+$B,2*$B))"
EXPR+=" + 0.15*(random(1)*2-1)*exp(-70*mod(t,$B/2))"
EXPR+=" + 0.08*(sin(2*PI*st(0,if(eq(mod(floor(t/1.875),4),0),220,if(eq(mod(floor(t/1.875),4),1),174.61,"
EXPR+="if(eq(mod(floor(t/1.875),4),2),261.63,196))))*t)+sin(2*PI*1.26*ld(0)*t)+sin(2*PI*1.5*ld(0)*t)))"
ffmpeg -y -v error -f lavfi -i "aevalsrc='$EXPR':s=22050:d=180" "$SONG"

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
