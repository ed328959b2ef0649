#!/usr/bin/env bash
# The beat stage and the music analyses, and the whole job, against their
# yardsticks, side by side in one run:
#   1. decoding + beat tracking + energy map + build-ups + vocal presence on a
#      generated 3.5-minute song, in C++ and in librosa/scipy doing the same
#      work (goal: at least 20x faster);
#   2. the whole job without clips against one ffmpeg decode of the song to
#      22050 Hz mono (goal: at most 1.5x);
#   3. the whole job with 40 clips against that decode plus 40 ffprobe runs
#      in sequence (goal: at most 1.5x);
#   4. the job's peak memory on a 10-minute song (/usr/bin/time -v; goal: at
#      most 300 MB);
#   5. where the whole job's time goes: the seconds before each of its log
#      lines in one run without clips.
# Medians of the repetitions, fastest in brackets. Each comparison runs its
# two sides in turn, one repetition of each, so that both sides of a pair
# meet the machine in the same state; its ratio is the median of the pairs'
# ratios, their range in brackets. Without model weights the job's beat
# stage falls back to the classical tracker, as the C++ benchmark does.
#
#   bench/run_energy_flow_bench.sh [PYTHON]
#
# PYTHON defaults to the project venv (.venv/bin/python); REPS (default 3)
# sets the repetitions.
set -euo pipefail
cd "$(dirname "$0")/.."
PYTHON=${1:-.venv/bin/python}
source bench/common.sh
source bench/support/song.sh
REPS=${REPS:-3}

bench_build kestrun-cli energy_flow_bench

EXPR=$(bench_vocal_song_expr)
# Songs as they usually come: stereo MP3 at 44.1 kHz.
make_bench_song "$EXPR" 44100 210 -ac 2 -c:a libmp3lame -b:a 192k "$WORK/song.mp3"
make_bench_song "$EXPR" 44100 600 -ac 2 -c:a libmp3lame -b:a 192k "$WORK/long.mp3"
mkdir "$WORK/clips"
for i in $(seq -w 1 40); do
  ffmpeg -y -v error -f lavfi -i "testsrc2=size=320x180:rate=25:duration=2" -c:v libx264 -preset ultrafast \
    "$WORK/clips/clip$i.mp4"
done

/usr/bin/time -v "$BUILD/kestrun-cli" generate --song "$WORK/long.mp3" --out-dir "$WORK" \
  > /dev/null 2> "$WORK/memory.txt"

"$PYTHON" - "$WORK" "$BUILD/kestrun-cli" "$BUILD/energy_flow_bench" "$REPS" <<'PY'
import glob, json, os, re, statistics, subprocess, sys, time
work, cli, bench, reps = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
song, clips = f"{work}/song.mp3", sorted(glob.glob(f"{work}/clips/*.mp4"))

def run_all(runs):
    """Wall time of running the command lists in sequence."""
    start = time.perf_counter()
    for argv in runs:
        subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start

def summary(pairs):
    """Median and fastest of each side, and the median and range of the pairs' ratios
    (second over first)."""
    sides = [(statistics.median(side), min(side)) for side in zip(*pairs)]
    ratios = [second / first for first, second in pairs]
    return sides, statistics.median(ratios), min(ratios), max(ratios)

decode = ["ffmpeg", "-v", "error", "-i", song, "-f", "f32le", "-ac", "1", "-ar", "22050", "-"]
probes = [["ffprobe", "-v", "error", "-show_format", "-show_streams", c] for c in clips]
job = [cli, "generate", "--song", song, "--out-dir", work]
rows = []
for label, runs, yardstick, yardstick_runs in [
        ("whole job, no clips", [job], "one decode to 22050 Hz mono", [decode]),
        ("whole job, 40 clips", [job + ["--clips", f"{work}/clips"]], "decode + 40 ffprobe runs",
         [decode] + probes)]:
    pairs = [(run_all(yardstick_runs), run_all(runs)) for _ in range(reps)]
    rows.append((label, yardstick, summary(pairs)))

# The librosa side runs in this process (compiled once by a first, untimed
# run); each C++ repetition is one run of the benchmark program, which times
# itself.
sys.path.insert(0, "bench")
import librosa_energy_flow_time as reference
reference.work(song)
bench_cmd = [bench, "--benchmark_format=json", "--benchmark_repetitions=1"]
pairs, analyses_alone = [], []
for _ in range(reps):
    run = subprocess.run(bench_cmd, check=True, capture_output=True, text=True,
                         env={**os.environ, "KESTRUN_BENCH_SONG": song})
    times = {b["name"]: b["real_time"] for b in json.loads(run.stdout)["benchmarks"]}
    start = time.perf_counter()
    reference.work(song)
    analyses_alone.append(times["BM_EnergyFlowOnly"])
    pairs.append((times["BM_BeatsEnergyFlow"], (time.perf_counter() - start) * 1000.0))
[(c, cmin), (p, pmin)], ratio, low, high = summary(pairs)
a, amin = statistics.median(analyses_alone), min(analyses_alone)
print(f"3.5-minute song, {reps} repetitions in turn, median (fastest); ratios: median of the pairs (range)")
print("decode + beats + energy map + build-ups + vocal presence:")
print(f"  C++     {c:9.1f} ms ({cmin:.1f})   of which the analyses alone {a:.1f} ms ({amin:.1f})")
print(f"  librosa {p:9.1f} ms ({pmin:.1f})")
print(f"  ratio   {ratio:9.1f}x ({low:.1f}x to {high:.1f}x), goal >= 20x")
for label, yardstick, ([(y, ymin), (t, tmin)], ratio, low, high) in rows:
    print(f"{label}: {t:.2f} s ({tmin:.2f}) against {yardstick}: {y:.2f} s ({ymin:.2f})"
          f" -> {ratio:.2f}x ({low:.2f}x to {high:.2f}x), goal <= 1.5x")
text = open(f"{work}/memory.txt").read()
rss_kb = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", text).group(1))
print(f"peak memory, whole job on a 10-minute song: {rss_kb / 1024:.0f} MB, goal <= 300 MB")

# Where the whole job's time goes: one more run without clips, timing the
# wait before each line of its log (the job writes a line as each step ends).
print("whole job, no clips, one run: seconds before each log line (from 0.05 s)")
start = last = time.perf_counter()
with subprocess.Popen(job, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True) as run:
    for line in run.stdout:
        now = time.perf_counter()
        if now - last >= 0.05:
            print(f"  {now - last:6.2f}  {line.strip()[:90]}")
        last = now
if run.returncode != 0:
    raise SystemExit(f"the job failed with exit code {run.returncode}")
print(f"  {last - start:6.2f}  in all")
PY
