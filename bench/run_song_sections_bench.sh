#!/usr/bin/env bash
# Times the song's sections and the mood of each section in C++ and in
# librosa on the same generated three-and-a-half-minute song in five parts,
# in one run, and prints both figures and the ratio (median of the
# repetitions, minimum in parentheses; decoding is not timed on either side).
# Both sides run pinned to one core; the C++ side runs once more free to use
# a second core. Both print the sections and moods they found.
#
#   bench/run_song_sections_bench.sh [PYTHON]
#
# PYTHON defaults to the project venv (.venv/bin/python).
set -euo pipefail
cd "$(dirname "$0")/.."
PYTHON=${1:-.venv/bin/python}
source bench/common.sh
source bench/support/song.sh
REPS=${REPS:-3}

bench_build song_sections_bench

SONG="$WORK/song.wav"
PAD="0.1*(sin(2*PI*220*t)+sin(2*PI*261.63*t)+sin(2*PI*329.63*t))*(0.8+0.2*sin(2*PI*0.5*t))"
GROOVE=$(bench_groove_expr)
BREAK="0.3*sin(2*PI*110*t)*exp(-4*mod(t,0.857))+0.03*(random(2)*2-1)"
NOISE="0.25*(random(3)*2-1)"
# Intro pad 0-30 s, groove 30-90 s, breakdown 90-120 s, groove 120-180 s, noise 180-210 s.
EXPR="if(lt(t,30),$PAD,if(lt(t,90),$GROOVE,if(lt(t,120),$BREAK,if(lt(t,180),$GROOVE,$NOISE))))"
make_bench_song "$EXPR" 22050 210 "$SONG"

run_cpp() {
  local out=$1
  shift
  KESTRUN_BENCH_SONG="$SONG" "$@" "$BUILD/song_sections_bench" --benchmark_repetitions="$REPS" \
    --benchmark_report_aggregates_only=true --benchmark_format=json --benchmark_out="$out" \
    --benchmark_out_format=json > /dev/null
}
echo "C++ sections and moods:"
run_cpp "$WORK/cpp_one_core.json" "${PIN[@]}"
"${PIN[@]}" "$PYTHON" bench/librosa_song_sections_time.py "$SONG" "$REPS" > "$WORK/librosa.json"
run_cpp "$WORK/cpp.json" 2> /dev/null

"$PYTHON" - "$WORK/cpp_one_core.json" "$WORK/cpp.json" "$WORK/librosa.json" "${#PIN[@]}" "$REPS" <<'PY'
import json, sys
def load(path):
    return {b["name"]: b for b in json.load(open(path))["benchmarks"]}
one, free, ref = load(sys.argv[1]), load(sys.argv[2]), json.load(open(sys.argv[3]))
pinned = sys.argv[4] != "0"
print("librosa sections and moods:")
for (start, end), (mood, confidence) in zip(ref["sections"], ref["moods"]):
    print(f"  {start:.1f}-{end:.1f}s {mood.upper()} ({confidence:.2f})")
print("3.5-minute song at 22050 Hz, %s repetitions, median (min), %s" %
      (sys.argv[5], "pinned to one core" if pinned else "not pinned"))
for label, bench in [("sections", "BM_Sections"), ("moods", "BM_Moods"), ("sections and moods", "BM_SectionsAndMoods")]:
    c, cmin = one[bench + "_median"]["real_time"], one[bench + "_min"]["real_time"]
    f, fmin = free[bench + "_median"]["real_time"], free[bench + "_min"]["real_time"]
    print(f"{label}:\n  C++, one core  {c:8.1f} ms ({cmin:.1f})\n  C++, two cores {f:8.1f} ms ({fmin:.1f})")
p, pmin = ref["median_ms"], ref["min_ms"]
c, cmin = one["BM_SectionsAndMoods_median"]["real_time"], one["BM_SectionsAndMoods_min"]["real_time"]
print(f"librosa, sections and moods {p:8.1f} ms ({pmin:.1f})\nratio to C++ on one core    {p / c:8.1f}x ({pmin / cmin:.1f}x)")
PY
