#!/usr/bin/env python3
"""Reference values from librosa for the C++ analysis parity tests.

    librosa_parity.py REQUEST...

with each REQUEST one of
    analyze:WAV      onset envelopes (mean and median), tempo and beats
    spectra:WAV      power spectrogram, mel power spectrogram and its dB
    mel:SR:N_FFT     the mel filter bank
    flow:WAV:FIRST:STEP:COUNT  energy map, build-ups, drops and vocal presence
    versions         the versions of the reference libraries installed

Prints one JSON object keyed by request. Arrays are written column-major
(one frame after another), and float32 values as the exact doubles they
convert to, so the C++ side can compare bit for bit.
"""
import atexit
import importlib.metadata
import json
import os
import shutil
import sys
import tempfile

# numba's compiled-function cache: a cache left by another environment, or
# written by two runs at once, has crashed later runs. So it is the venv's own
# folder, written once by "--warm-numba-cache" (scripts/setup.sh does that
# when it makes the venv) and only read afterwards, which spares each run
# some 15 s of compiling; or, where there is none and while the stored
# answers are made anew by many runs at once, a folder of this run's own,
# removed at exit.
WARMING = sys.argv[1:] == ["--warm-numba-cache"]
_SHARED_NUMBA_CACHE = os.path.join(sys.prefix, "numba-cache")
if WARMING or (os.path.isdir(_SHARED_NUMBA_CACHE) and os.environ.get("KESTRUN_RECORD_REFERENCES") != "1"):
    _NUMBA_CACHE = _SHARED_NUMBA_CACHE
else:
    _NUMBA_CACHE = tempfile.mkdtemp(prefix="kestrun-numba-")
    atexit.register(shutil.rmtree, _NUMBA_CACHE, ignore_errors=True)
os.environ["NUMBA_CACHE_DIR"] = _NUMBA_CACHE

import numpy as np  # noqa: E402
import librosa_features_ref  # noqa: E402
import librosa_flow_ref  # noqa: E402
import librosa  # noqa: E402
import librosa_sections_ref  # noqa: E402


def as_list(a):
    return np.asarray(a, dtype=np.float64).ravel(order="F").tolist()


def analyze(path):
    y, sr = librosa.load(path, sr=None, mono=True)
    tempo, beats = librosa.beat.beat_track(y=y, sr=sr)
    return {
        "sample_rate": sr,
        "n_samples": int(y.shape[-1]),
        "onset_mean": as_list(librosa.onset.onset_strength(y=y, sr=sr)),
        "onset_median": as_list(librosa.onset.onset_strength(y=y, sr=sr, aggregate=np.median)),
        "tempo": float(np.atleast_1d(tempo)[0]),
        "beat_frames": [int(b) for b in beats],
        "beat_times": librosa.frames_to_time(beats, sr=sr).tolist(),
    }


def spectra(path):
    y, sr = librosa.load(path, sr=None, mono=True)
    power = np.abs(librosa.stft(y)) ** 2
    mel = librosa.feature.melspectrogram(y=y, sr=sr, fmax=sr / 2)
    return {
        "power_shape": list(power.shape),
        "power": as_list(power),
        "mel_shape": list(mel.shape),
        "mel": as_list(mel),
        "mel_db": as_list(librosa.power_to_db(mel)),
    }


def mel_bank(sr, n_fft):
    bank = librosa.filters.mel(sr=float(sr), n_fft=int(n_fft))
    return {"shape": list(bank.shape), "weights": as_list(bank)}


# The libraries whose answers the stored references hold.
REFERENCE_LIBRARIES = ("librosa", "numpy", "scipy", "scikit-learn", "numba", "llvmlite", "soxr", "soundfile",
                       "audioread")


def versions():
    return {name: importlib.metadata.version(name) for name in REFERENCE_LIBRARIES}


def answer(request):
    kind, _, rest = request.partition(":")
    if kind == "versions":
        return versions()
    if kind in librosa_sections_ref.REQUESTS:
        return librosa_sections_ref.REQUESTS[kind](rest)
    if kind in librosa_features_ref.KINDS:
        return librosa_features_ref.answer(kind, rest)
    if kind in librosa_flow_ref.KINDS:
        return librosa_flow_ref.answer(kind, rest)
    if kind == "analyze":
        return analyze(rest)
    if kind == "spectra":
        return spectra(rest)
    if kind == "mel":
        sr, n_fft = rest.split(":")
        return mel_bank(sr, n_fft)
    raise SystemExit(f"unknown request: {request}")


def warm_numba_cache():
    """Compiles what the requests of the tests that run librosa now need, into
    the shared cache: a second of noise through the spectra and a small
    agglomerative clustering."""
    import soundfile

    rng = np.random.default_rng(0)
    with tempfile.TemporaryDirectory(prefix="kestrun-numba-warm-") as folder:
        wav = os.path.join(folder, "noise.wav")
        soundfile.write(wav, (0.1 * rng.standard_normal(22050)).astype(np.float32), 22050, subtype="PCM_16")
        spectra(wav)
    librosa.segment.agglomerative(rng.standard_normal((3, 40)), 4)


def main():
    if WARMING:
        warm_numba_cache()
        return
    json.dump({request: answer(request) for request in sys.argv[1:]}, sys.stdout)


if __name__ == "__main__":
    main()
