#!/usr/bin/env bash
# Times harmonic-percussive separation, its median filters, the spectral
# features and the band-pass in C++ and in librosa/scipy on the same
# generated 3.5-minute song, in one run, and prints both figures and the
# ratio (median of the repetitions, fastest in brackets; decoding is not
# timed on either side).
#
#   bench/run_hpss_spectral_bench.sh [PYTHON]
#
# PYTHON defaults to the project venv (.venv/bin/python).
set -euo pipefail
cd "$(dirname "$0")/.."
PYTHON=${1:-.venv/bin/python}
source bench/common.sh
source bench/support/song.sh
REPS=${REPS:-5}

bench_build hpss_spectral_bench

SONG="$WORK/song.wav"
make_bench_song "$(bench_vocal_song_expr)" 22050 210 "$SONG"

KESTRUN_BENCH_SONG="$SONG" "$BUILD/hpss_spectral_bench" --benchmark_repetitions="$REPS" \
  --benchmark_report_aggregates_only=true --benchmark_format=json --benchmark_out="$WORK/cpp.json" \
  --benchmark_out_format=json > /dev/null
"$PYTHON" bench/librosa_hpss_spectral_time.py "$SONG" "$REPS" > "$WORK/librosa.json"

"$PYTHON" - "$WORK/cpp.json" "$WORK/librosa.json" <<'PY'
import json, sys
cpp = {b["name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
ref = json.load(open(sys.argv[2]))
def cpp_ms(name, stat):
    return cpp[f"{name}_{stat}"]["real_time"]
rows = [("HPSS, both parts as signals (effects.hpss)", "BM_HpssSignals", "hpss_signals"),
        ("harmonic part, margin 4 (effects.harmonic)", "BM_HarmonicPartMargin4", "harmonic_margin4"),
        ("the two 31-wide median filters (ndimage.median_filter)", "BM_HpssMedianFilters", "median_filters"),
        ("complex STFT (librosa.stft)", "BM_Stft", "stft"),
        ("|STFT| + centroid, bandwidth, contrast, flatness + RMS", "BM_SpectralFeatures", "spectral_features"),
        ("the four spectral features from a given |STFT|", "BM_SpectralFeaturesFromMagnitude", "features_from_magnitude"),
        ("Butterworth band-pass 300-3000 Hz, filtfilt", "BM_BandpassFiltfilt", "bandpass_filtfilt")]
print("3.5-minute song at 22050 Hz (%d frames), %d repetitions, median (min)"
      % (ref["frames"], cpp["BM_HpssSignals_median"]["repetitions"]))
for label, bench, key in rows:
    c, cmin = cpp_ms(bench, "median"), cpp_ms(bench, "min")
    p, pmin = ref[key]["median_ms"], ref[key]["min_ms"]
    print(f"{label}:\n  C++     {c:9.1f} ms ({cmin:.1f})\n  librosa {p:9.1f} ms ({pmin:.1f})\n"
          f"  ratio   {p / c:9.1f}x ({pmin / cmin:.1f}x)")
PY
