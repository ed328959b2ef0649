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
REPS=${REPS:-5}

bench_build hpss_spectral_bench

SONG="$WORK/song.wav"
B=0.46875  # seconds per beat: 128 BPM
EXPR="0.5*(0.8*sin(2*PI*55*mod(t,$B)*(1+2*exp(-30*mod(t,$B))))*exp(-9*mod(t,$B))"
EXPR+=" + (0.5*(random(0)*2-1)+0.3*sin(2*PI*180*t))*exp(-18*mod(t+$B,2*$B))"
EXPR+=" + 0.15*(random(1)*2-1)*exp(-70*mod(t,$B/2))"
EXPR+=" + 0.08*(sin(2*PI*st(0,if(eq(mod(floor(t/1.875),4),0),220,if(eq(mod(floor(t/1.875),4),1),174.61,"
EXPR+="if(eq(mod(floor(t/1.875),4),2),261.63,196))))*t)+sin(2*PI*1.26*ld(0)*t)+sin(2*PI*1.5*ld(0)*t)))"
EXPR+=" + 0.2*pow(sin(PI*mod(t,1.875)/1.875),2)*(sin(st(1,2*PI*if(lt(mod(t,3.75),1.875),392,523.25)*t"
EXPR+="+1.2*sin(2*PI*5.5*t)))+0.5*sin(2*ld(1))+0.25*sin(3*ld(1)))"
ffmpeg -y -v error -f lavfi -i "aevalsrc='$EXPR':s=22050:d=210" "$SONG"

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
