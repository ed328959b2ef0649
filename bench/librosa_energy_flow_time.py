#!/usr/bin/env python3
"""Times librosa and scipy on the work of bench/energy_flow_bench.cpp.

    librosa_energy_flow_time.py AUDIO [REPETITIONS]

One repetition: load the file mono at 22050 Hz, track its beats
(beat_track), the energy map's seven features (onset strength, centroid,
contrast, bandwidth, flatness, constant-Q chroma, RMS of the percussive
part, with its separation), the build-ups' onset envelope, and the vocal
presence (separation with margin 4, Butterworth band-pass with filtfilt,
RMS, flatness). Runs once to compile librosa's numba functions, then
REPETITIONS times (default 3); prints JSON with the median and the
minimum, in milliseconds.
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
# at exit (a cache left by another environment has crashed later runs).
_NUMBA_CACHE = tempfile.mkdtemp(prefix="kestrun-numba-")
atexit.register(shutil.rmtree, _NUMBA_CACHE, ignore_errors=True)
os.environ["NUMBA_CACHE_DIR"] = _NUMBA_CACHE

import librosa  # noqa: E402
import numpy as np  # noqa: E402
import scipy.signal  # noqa: E402

HOP = 512


def work(path):
    y, sr = librosa.load(path, sr=22050, mono=True)
    librosa.beat.beat_track(y=y, sr=sr, hop_length=HOP)
    y_perc = librosa.effects.percussive(y)
    features = (
        librosa.onset.onset_strength(y=y, sr=sr, hop_length=HOP),
        librosa.feature.spectral_centroid(y=y, sr=sr, hop_length=HOP),
        np.mean(librosa.feature.spectral_contrast(y=y, sr=sr, hop_length=HOP), axis=0),
        librosa.feature.spectral_bandwidth(y=y, sr=sr, hop_length=HOP),
        librosa.feature.spectral_flatness(y=y, hop_length=HOP),
        librosa.feature.chroma_cqt(y=y, sr=sr, hop_length=HOP),
        librosa.feature.rms(y=y_perc, hop_length=HOP),
    )
    onset = librosa.onset.onset_strength(y=y, sr=sr, hop_length=HOP)
    y_harm = librosa.effects.harmonic(y, margin=4.0)
    b, a = scipy.signal.butter(4, [300 / (sr / 2), 3000 / (sr / 2)], btype="band")
    voice = scipy.signal.filtfilt(b, a, y_harm)
    return features, onset, librosa.feature.rms(y=voice, hop_length=HOP), \
        librosa.feature.spectral_flatness(y=y, hop_length=HOP)


def main():
    path = sys.argv[1]
    reps = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    work(path)
    times = []
    for _ in range(reps):
        start = time.perf_counter()
        work(path)
        times.append((time.perf_counter() - start) * 1000.0)
    json.dump({"median_ms": statistics.median(times), "min_ms": min(times)}, sys.stdout)


if __name__ == "__main__":
    main()
