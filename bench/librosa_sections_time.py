#!/usr/bin/env python3
"""Times librosa's chroma_cqt, mfcc and agglomerative segmentation on one audio file.

    librosa_sections_time.py WAV [REPETITIONS]

Loads the file at its own rate (decoding is not timed) and times the same
work as bench/sections_bench.cpp: chroma_cqt(y) (tuning estimate included),
mfcc(y, n_mfcc=13), agglomerative(features, 6) on the 13 MFCCs stacked over
the 12 chroma rows, and all three in a row. Each runs once to compile
librosa's numba functions, then REPETITIONS times (default 7); prints JSON
with the median and the minimum, in milliseconds, and the boundaries found.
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

import librosa  # noqa: E402
import numpy as np  # noqa: E402

SEGMENTS = 6


def features(y, sr):
    return np.vstack([librosa.feature.mfcc(y=y, sr=sr, n_mfcc=13),
                      librosa.feature.chroma_cqt(y=y, sr=sr, hop_length=512)])


def timed(run, repetitions):
    result = run()  # warm-up: compiles librosa's numba functions
    times_ms = []
    for _ in range(repetitions):
        start = time.perf_counter()
        run()
        times_ms.append((time.perf_counter() - start) * 1000.0)
    return {"median_ms": statistics.median(times_ms), "min_ms": min(times_ms)}, result


def main():
    path = sys.argv[1]
    repetitions = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    y, sr = librosa.load(path, sr=None, mono=True)
    stacked = features(y, sr)
    out = {}
    out["chroma_cqt"], _ = timed(lambda: librosa.feature.chroma_cqt(y=y, sr=sr, hop_length=512), repetitions)
    out["mfcc"], _ = timed(lambda: librosa.feature.mfcc(y=y, sr=sr, n_mfcc=13), repetitions)
    out["agglomerative"], bounds = timed(lambda: librosa.segment.agglomerative(stacked, SEGMENTS), repetitions)
    out["all"], _ = timed(lambda: librosa.segment.agglomerative(features(y, sr), SEGMENTS), repetitions)
    out["frames"] = int(stacked.shape[1])
    out["boundaries"] = [int(b) for b in bounds]
    json.dump(out, sys.stdout)
    print()


if __name__ == "__main__":
    main()
