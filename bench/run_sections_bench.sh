#!/usr/bin/env bash
# Times constant-Q chroma, MFCCs and agglomerative segmentation in C++ and in
# librosa on the same generated three-and-a-half-minute song, in one run, and
# prints both figures and the ratio (median of the repetitions, minimum in
# parentheses; decoding is not timed on either side). Both sides run pinned
# to one core; the C++ side runs once more free to use a second core.
#
#   bench/run_sections_bench.sh [PYTHON]
#
# PYTHON defaults to the project venv (.venv/bin/python).
set -euo pipefail
cd "$(dirname "$0")/.."
PYTHON=${1:-.venv/bin/python}
source bench/common.sh
source bench/support/song.sh
REPS=${REPS:-7}

bench_build sections_bench

SONG="$WORK/song.wav"
make_bench_song "$(bench_groove_expr)" 22050 210 "$SONG"

run_cpp() {
  local out=$1
  shift
  KESTRUN_BENCH_SONG="$SONG" "$@" "$BUILD/sections_bench" --benchmark_repetitions="$REPS" \
    --benchmark_report_aggregates_only=true --benchmark_format=json --benchmark_out="$out" \
    --benchmark_out_format=json > /dev/null
}
run_cpp "$WORK/cpp_one_core.json" "${PIN[@]}"
"${PIN[@]}" "$PYTHON" bench/librosa_sections_time.py "$SONG" "$REPS" > "$WORK/librosa.json"
run_cpp "$WORK/cpp.json"

"$PYTHON" - "$WORK/cpp_one_core.json" "$WORK/cpp.json" "$WORK/librosa.json" "${#PIN[@]}" <<'PY'
import json, sys
def load(path):
    return {b["name"]: b for b in json.load(open(path))["benchmarks"]}
one, free, ref = load(sys.argv[1]), load(sys.argv[2]), json.load(open(sys.argv[3]))
pinned = sys.argv[4] != "0"
rows = [("chroma_cqt (tuning, 252-bin CQT, chroma)", "BM_ChromaCqt", "chroma_cqt"),
        ("mfcc, 13 coefficients", "BM_Mfcc", "mfcc"),
        ("agglomerative, 6 segments of 25 x %d features" % ref["frames"], "BM_Agglomerative", "agglomerative"),
        ("all three", "BM_SectionFeaturesAndSegmentation", "all")]
print("3.5-minute song at 22050 Hz, %d repetitions, median (min), %s" %
      (one["BM_ChromaCqt_median"]["repetitions"], "pinned to one core" if pinned else "not pinned"))
for label, bench, key in rows:
    c, cmin = one[bench + "_median"]["real_time"], one[bench + "_min"]["real_time"]
    f, fmin = free[bench + "_median"]["real_time"], free[bench + "_min"]["real_time"]
    p, pmin = ref[key]["median_ms"], ref[key]["min_ms"]
    print(f"{label}:\n  C++, one core  {c:8.1f} ms ({cmin:.1f})\n  C++, two cores {f:8.1f} ms ({fmin:.1f})"
          f"\n  librosa        {p:8.1f} ms ({pmin:.1f})\n  ratio          {p / c:8.1f}x ({pmin / cmin:.1f}x)")
print("librosa boundaries:", ref["boundaries"])
PY
