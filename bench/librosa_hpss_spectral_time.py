#!/usr/bin/env python3
"""Times librosa and scipy on the work of bench/hpss_spectral_bench.cpp.

    librosa_hpss_spectral_time.py WAV [REPETITIONS]

Loads the file at its own rate (decoding is not timed). Each piece of work
runs once to compile librosa's numba functions, then REPETITIONS times
(default 5); prints JSON with the median and the minimum, in milliseconds.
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
import scipy.ndimage  # noqa: E402
import scipy.signal  # noqa: E402


def hpss_signals(y, sr):
    return librosa.effects.hpss(y)


def harmonic_margin4(y, sr):
    return librosa.effects.harmonic(y, margin=4.0)


def median_filters(S):
    def run(y, sr):
        harmonic = scipy.ndimage.median_filter(S, size=(1, 31), mode="reflect")
        percussive = scipy.ndimage.median_filter(S, size=(31, 1), mode="reflect")
        return harmonic, percussive
    return run


def spectral_features(y, sr):
    S = np.abs(librosa.stft(y))
    return (librosa.feature.spectral_centroid(S=S, sr=sr), librosa.feature.spectral_bandwidth(S=S, sr=sr),
            librosa.feature.spectral_contrast(S=S, sr=sr), librosa.feature.spectral_flatness(S=S),
            librosa.feature.rms(y=y))


def features_from_magnitude(S):
    def run(y, sr):
        return (librosa.feature.spectral_centroid(S=S, sr=sr), librosa.feature.spectral_bandwidth(S=S, sr=sr),
                librosa.feature.spectral_contrast(S=S, sr=sr), librosa.feature.spectral_flatness(S=S))
    return run


def stft(y, sr):
    return librosa.stft(y)


def bandpass_filtfilt(y, sr):
    nyquist = sr / 2
    b, a = scipy.signal.butter(4, [300 / nyquist, 3000 / nyquist], btype="band")
    return scipy.signal.filtfilt(b, a, y)


def timed(run, y, sr, repetitions):
    run(y, sr)  # warm-up: compiles librosa's numba functions
    times_ms = []
    for _ in range(repetitions):
        start = time.perf_counter()
        run(y, sr)
        times_ms.append((time.perf_counter() - start) * 1000.0)
    return {"median_ms": statistics.median(times_ms), "min_ms": min(times_ms)}


def main():
    path = sys.argv[1]
    repetitions = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    y, sr = librosa.load(path, sr=None, mono=True)
    S = np.abs(librosa.stft(y))
    json.dump({"hpss_signals": timed(hpss_signals, y, sr, repetitions),
               "harmonic_margin4": timed(harmonic_margin4, y, sr, repetitions),
               "median_filters": timed(median_filters(S), y, sr, repetitions),
               "stft": timed(stft, y, sr, repetitions),
               "spectral_features": timed(spectral_features, y, sr, repetitions),
               "features_from_magnitude": timed(features_from_magnitude(S), y, sr, repetitions),
               "bandpass_filtfilt": timed(bandpass_filtfilt, y, sr, repetitions),
               "frames": int(S.shape[1])}, sys.stdout)
    print()


if __name__ == "__main__":
    main()
