#!/usr/bin/env python3
"""Times librosa's onset_strength followed by beat_track on one audio file.

    librosa_onset_beat_time.py WAV [REPETITIONS]

Loads the file at its own rate (decoding is not timed) and times two ways to
the same results: the default calls (onset_strength(y), beat_track(y)), and
both envelopes from one precomputed dB mel spectrogram. Each runs once to
compile librosa's numba functions, then REPETITIONS times (default 7); prints
JSON with the median and the minimum, in milliseconds.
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


def onset_and_beats(y, sr):
    envelope = librosa.onset.onset_strength(y=y, sr=sr)
    tempo, beats = librosa.beat.beat_track(y=y, sr=sr)
    return envelope, tempo, beats


def shared_spectrogram(y, sr):
    """The same results from one dB mel spectrogram, as librosa allows."""
    S = librosa.power_to_db(librosa.feature.melspectrogram(y=y, sr=sr, fmax=sr / 2))
    envelope = librosa.onset.onset_strength(S=S, sr=sr)
    median = librosa.onset.onset_strength(S=S, sr=sr, aggregate=np.median)
    tempo, beats = librosa.beat.beat_track(onset_envelope=median, sr=sr)
    return envelope, tempo, beats


def timed(run, y, sr, repetitions):
    _, tempo, beats = run(y, sr)  # warm-up: compiles librosa's numba functions
    times_ms = []
    for _ in range(repetitions):
        start = time.perf_counter()
        run(y, sr)
        times_ms.append((time.perf_counter() - start) * 1000.0)
    return {"median_ms": statistics.median(times_ms), "min_ms": min(times_ms),
            "tempo": float(np.atleast_1d(tempo)[0]), "beats": int(len(beats))}


def main():
    path = sys.argv[1]
    repetitions = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    y, sr = librosa.load(path, sr=None, mono=True)
    json.dump({"default": timed(onset_and_beats, y, sr, repetitions),
               "shared_spectrogram": timed(shared_spectrogram, y, sr, repetitions)}, sys.stdout)
    print()


if __name__ == "__main__":
    main()
