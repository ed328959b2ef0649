#!/usr/bin/env bash
# Peak memory of each stage of the job on a 10-minute song: the job runs
# without clips (its beat stage runs the bundled weights, or the classical
# fallback in a build without them); at every log line the process's peak resident memory so far
# (VmHWM) is read, and each line that raised it is printed with the new peak.
# The beat stage ends at the "Beat grid:" line (or the line after the
# detected beats when there is no grid); the goals are at most 150 MB for the
# beat stage and 300 MB for the whole job.
#
#   bench/stage_memory.sh
#
# The song is the corpus's pop song (tests/python/beat_corpus.py) played over
# and over and cut to 600 s. PYTHON, BUILD and KESTRUN_BEAT_CORPUS as in
# bench/beat_accuracy.sh (BUILD other than build/release is measured as it is).
set -euo pipefail
cd "$(dirname "$0")/.."
PYTHON=${PYTHON:-.venv/bin/python}
BUILD=${BUILD:-build/release}
CACHE=${KESTRUN_BEAT_CORPUS:-$HOME/.cache/kestrun-beat-corpus}
if [ "$BUILD" = build/release ]; then
  source bench/common.sh
  bench_build kestrun-cli
else
  WORK=$(mktemp -d)
  trap 'rm -rf "$WORK"' EXIT
fi
CORPUS=$("$PYTHON" tests/python/beat_corpus.py render "$CACHE")
ffmpeg -v error -stream_loop 9 -i "$CORPUS/pop_96.mp3" -t 600 -c:a libmp3lame -b:a 192k "$WORK/long.mp3"

"$PYTHON" - "$BUILD/kestrun-cli" "$WORK" <<'PY'
import os, subprocess, sys
cli, work = sys.argv[1], sys.argv[2]

def peak_kb(pid):
    """The process's peak resident memory so far, kB (None once it has ended)."""
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        return None
    return None

job = subprocess.Popen([cli, "generate", "--song", f"{work}/long.mp3", "--out-dir", work],
                       stdout=subprocess.PIPE, text=True)
peak, beat_stage = 0, None
print("peak MB  log line that raised it")
for line in job.stdout:
    now = peak_kb(job.pid) or peak
    if now > peak:
        print(f"{now / 1024:7.0f}  {line.rstrip()[:100]}")
        peak = now
    if beat_stage is None and line.startswith(("Beat grid:", "Beats too irregular")):
        beat_stage = peak
# Reaped here rather than by job.wait(), for the peak of the whole run.
_, status, usage = os.wait4(job.pid, 0)
if os.waitstatus_to_exitcode(status) != 0:
    sys.exit(f"kestrun-cli failed with status {os.waitstatus_to_exitcode(status)}")
print()
if beat_stage is not None:
    print(f"beat stage (to the grid line): {beat_stage / 1024:.0f} MB, goal <= 150 MB")
print(f"whole job: {usage.ru_maxrss / 1024:.0f} MB, goal <= 300 MB")
PY
