"""Reference energy map, build-ups, drops and vocal presence, for
librosa_parity.py: the whole analyses written out with librosa, scipy and
numpy calls, step by step.

Request:
    flow:WAV:FIRST:STEP:COUNT    the three analyses of WAV for COUNT beats,
                                 the first at FIRST s, then every STEP s
"""
import librosa
import numpy as np
import scipy.signal

KINDS = ("flow",)

HOP = 512


def guarded(compute):
    try:
        result = np.asarray(compute())
        if result.ndim > 1:
            result = result[0]
        if result.size == 0:
            return np.zeros(1)
        return result
    except Exception:  # noqa: BLE001 - a failing feature counts as one silent frame
        return np.zeros(1)


def frames_at(times, n, sr):
    frame_times = librosa.frames_to_time(np.arange(n), sr=sr, hop_length=HOP)
    return [min(max(int(np.searchsorted(frame_times, t, side="left")), 0), n - 1) for t in times]


def smooth(curve, seconds, sr):
    width = max(1, int(seconds * sr / HOP))
    return np.convolve(curve, np.ones(width) / width, mode="same")


def energy_map(y, sr, beats):
    y_perc = librosa.effects.percussive(y)
    onset = guarded(lambda: librosa.onset.onset_strength(y=y, sr=sr, hop_length=HOP))
    centroid = guarded(lambda: librosa.feature.spectral_centroid(y=y, sr=sr, hop_length=HOP))
    contrast = librosa.feature.spectral_contrast(y=y, sr=sr, hop_length=HOP)
    contrast = np.mean(contrast, axis=0) if contrast.size else np.zeros(1)
    bandwidth = guarded(lambda: librosa.feature.spectral_bandwidth(y=y, sr=sr, hop_length=HOP))
    flatness = guarded(lambda: librosa.feature.spectral_flatness(y=y, hop_length=HOP))
    chroma = librosa.feature.chroma_cqt(y=y, sr=sr, hop_length=HOP)
    if chroma.size == 0 or chroma.shape[1] < 2:
        change = np.zeros(1)
    else:
        change = np.concatenate([[0.0], np.linalg.norm(np.diff(chroma, axis=1), axis=0)])
    rms = guarded(lambda: librosa.feature.rms(y=y_perc, hop_length=HOP))
    curves = [onset, centroid, contrast, bandwidth, flatness, change, rms]
    weights = [0.20, 0.15, 0.15, 0.10, 0.10, 0.15, 0.15]
    n = min(len(c) for c in curves)
    activity = np.zeros(n)
    for curve, weight in zip(curves, weights):
        c = np.asarray(curve[:n], dtype=np.float64)
        peak = c.max()
        activity += weight * (c / peak if peak > 0 else c)
    smoothed = smooth(activity, 2.0, sr)
    raw = np.array([smoothed[i] for i in frames_at(beats, n, sr)])
    lo, hi = raw.min(), raw.max()
    values = np.full(len(raw), 0.5) if hi == lo else (raw - lo) / (hi - lo)
    return values, smoothed


def buildups(y, sr):
    onset = librosa.onset.onset_strength(y=y, sr=sr, hop_length=HOP)
    slope = np.gradient(smooth(onset, 3.0, sr))
    threshold = max(0.001, 0.5 * np.std(slope))
    times = librosa.frames_to_time(np.arange(len(slope)), sr=sr, hop_length=HOP)
    ranges, drops = [], []
    rising, start = False, 0.0
    for i in range(1, len(slope)):
        if slope[i] > threshold:
            if not rising:
                rising, start = True, float(times[i])
        elif rising:
            rising = False
            end = float(times[i])
            if end - start >= 2.0:
                ranges.append([start, end])
                drops.append(end)
    return ranges, drops, slope, threshold


def vocal(y, sr, beats):
    y_harm = librosa.effects.harmonic(y, margin=4.0)
    nyquist = sr / 2
    b, a = scipy.signal.butter(4, [300 / nyquist, 3000 / nyquist], btype="band")
    voice = scipy.signal.filtfilt(b, a, y_harm)
    rms = librosa.feature.rms(y=voice, hop_length=HOP)[0]
    flatness = librosa.feature.spectral_flatness(y=y, hop_length=HOP)[0]
    n = min(len(rms), len(flatness))
    score = smooth(rms[:n] * (1 - flatness[:n]), 1.0, sr)
    peak = score.max() if score.size else 1.0
    if peak > 0:
        score = score / peak
    return [float(score[i]) for i in frames_at(beats, n, sr)], score


def flow(path, first, step, count):
    y, sr = librosa.load(path, sr=None, mono=True)
    beats = [float(first) + k * float(step) for k in range(int(count))]
    energy, activity = energy_map(y, sr, beats)
    ranges, drops, slope, threshold = buildups(y, sr)
    presence, vocal_curve = vocal(y, sr, beats)
    return {
        "beats": beats,
        "energy": energy.tolist(),
        "activity": activity.tolist(),
        "buildup_ranges": ranges,
        "drop_times": drops,
        "slope": slope.tolist(),
        "threshold": float(threshold),
        "vocal": presence,
        "vocal_curve": vocal_curve.tolist(),
    }


def answer(kind, rest):
    return {"flow": flow}[kind](*rest.split(":"))
