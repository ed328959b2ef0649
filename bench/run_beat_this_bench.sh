#!/usr/bin/env bash
# Times the Beat This! tracker in C++ and in the published package (PyTorch)
# on the same random full-size checkpoint and the same generated 3.5-minute
# song, in one run, and prints both figures, their ratio and the memory
# peaks. Decoding and checkpoint reading are not timed on either side; both
# use the two cores.
#
#   bench/run_beat_this_bench.sh [TORCH_PYTHON]
#
# TORCH_PYTHON defaults to the venv of scripts/setup_torch_reference.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
PYTHON=${1:-.venv-torch/bin/python}
source bench/common.sh
source bench/support/song.sh
REPS=${REPS:-3}

bench_build beat_this_bench

SONG="$WORK/song.wav"
make_bench_song "$(bench_groove_expr)" 22050 210 -c:a pcm_s16le "$SONG"
"$PYTHON" tests/python/beat_this_reference.py checkpoint "$WORK/final0.ckpt" --seed 1 > /dev/null

KESTRUN_BENCH_CHECKPOINT="$WORK/final0.ckpt" KESTRUN_BENCH_SONG="$SONG" "$BUILD/beat_this_bench" \
  --benchmark_repetitions="$REPS" --benchmark_format=json --benchmark_out="$WORK/cpp.json" \
  --benchmark_out_format=json > /dev/null
"$PYTHON" tests/python/beat_this_reference.py time "$WORK/final0.ckpt" "$SONG" "$REPS" > "$WORK/torch.json"

python3 - "$WORK/cpp.json" "$WORK/torch.json" <<'PY'
import json, statistics, sys
runs = [b for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("run_type") == "iteration"]
cpp = [b["real_time"] / 1000.0 for b in runs]
cpp_cpu = statistics.median(b["cpu_time"] / 1000.0 for b in runs)
ref = json.load(open(sys.argv[2]))
c, cmin = statistics.median(cpp), min(cpp)
print(f"3.5-minute song at 22050 Hz, {len(cpp)} runs each:")
print("  wall clock median (min); CPU time of the process, median; resident memory before and at the peak")
last = runs[-1]
print(f"  C++      {c:7.2f} s ({cmin:.2f})  CPU {cpp_cpu:6.2f} s  {int(last['beats'])} beats, "
      f"{last['rss_before_MiB']:.0f} -> {last['peak_rss_MiB']:.0f} MiB")
print(f"  PyTorch  {ref['median_s']:7.2f} s ({ref['min_s']:.2f})  CPU {ref['cpu_median_s']:6.2f} s  "
      f"{ref['beats']} beats, {ref['rss_before_MiB']:.0f} -> {ref['peak_rss_MiB']:.0f} MiB, "
      f"{ref['threads']} threads")
print(f"  ratio    {ref['median_s'] / c:7.2f}x ({ref['min_s'] / cmin:.2f}x)  "
      f"CPU {ref['cpu_median_s'] / cpp_cpu:.2f}x")
PY
