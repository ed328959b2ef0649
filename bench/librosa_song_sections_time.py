#!/usr/bin/env python3
"""Times the song's sections and their moods computed with librosa, as
bench/song_sections_bench.cpp computes them.

    librosa_song_sections_time.py WAV [REPETITIONS]

Loads the file at its own rate (decoding is not timed), then times: the 13
MFCCs over the 12 chroma rows, agglomerative(features, k) with
k = min(6, max(2, frames // 50)), the segments longer than one second as
sections, and for each section the mood measures (beat_track's tempo, RMS,
centroid, contrast, flatness, onset strength, HPSS, bandwidth) of
tests/python/librosa_sections_ref.py. Runs once to compile librosa's numba
functions, then REPETITIONS times (default 3); prints JSON with the median
and the minimum in milliseconds, the sections and their moods.
"""
import atexit
import json
import os
import shutil
import statistics
import sys
import tempfile
import time

# numba's compiled-function cache goes to a folder of this run's own, removed
# at exit: a cache left by another environment, or written by two runs at
# once, has crashed later runs.
_NUMBA_CACHE = tempfile.mkdtemp(prefix="kestrun-numba-")
atexit.register(shutil.rmtree, _NUMBA_CACHE, ignore_errors=True)
os.environ["NUMBA_CACHE_DIR"] = _NUMBA_CACHE

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "python"))

import librosa  # noqa: E402
import numpy as np  # noqa: E402
import librosa_sections_ref  # noqa: E402

HOP = 512


def sections_of(y, sr):
    features = np.vstack([librosa.feature.mfcc(y=y, sr=sr, n_mfcc=13),
                          librosa.feature.chroma_cqt(y=y, sr=sr, hop_length=HOP)])
    k = min(6, max(2, features.shape[1] // 50))
    bounds = [b * HOP / sr for b in librosa.segment.agglomerative(features, k)] + [len(y) / sr]
    return [(a, b) for a, b in zip(bounds, bounds[1:]) if b - a > 1.0]


def moods_of(y, sr, sections):
    moods = []
    for start, end in sections:
        part = y[int(start * sr):int(end * sr)]
        if len(part) < sr:
            moods.append(("energetic", 0.0))
            continue
        m = librosa_sections_ref.mood_of(part, sr)
        moods.append((m["mood"], m["confidence"]))
    return moods


def run(y, sr):
    sections = sections_of(y, sr)
    return sections, moods_of(y, sr, sections)


def main():
    path = sys.argv[1]
    repetitions = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    y, sr = librosa.load(path, sr=None, mono=True)
    sections, moods = run(y, sr)  # warm-up: compiles librosa's numba functions
    times_ms = []
    for _ in range(repetitions):
        start = time.perf_counter()
        run(y, sr)
        times_ms.append((time.perf_counter() - start) * 1000.0)
    json.dump({"median_ms": statistics.median(times_ms), "min_ms": min(times_ms),
               "sections": sections, "moods": moods}, sys.stdout)
    print()


if __name__ == "__main__":
    main()
