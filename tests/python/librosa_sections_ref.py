"""Reference values for chroma, MFCC and agglomerative segmentation, answered
through librosa_parity.py (which sets up numba's cache before librosa loads).

Requests (REST is what follows "KIND:" in the request):
    chroma:WAV       estimated tuning (36 bins per octave) and
                     librosa.feature.chroma_cqt(y=y, sr=sr, hop_length=512)
    cqt:WAV          |librosa.cqt| of 7 octaves of 36 bins from C1, hop 512,
                     with the estimated tuning
    mfcc:WAV         librosa.feature.mfcc(y=y, sr=sr, n_mfcc=13)
    agglomerative:K:ROWS:COLS:PATH
                     librosa.segment.agglomerative(data, K) of a ROWS x COLS
                     feature matrix (one column per frame) stored in PATH as
                     raw little-endian float32, one column after another
    sections:K:WAV   the 13 MFCCs stacked over the 12 chroma rows of the file,
                     and librosa.segment.agglomerative(features, K)
    mood:WAV         the ten measures of the mood of the whole file, each
                     computed by librosa from the samples, the ten terms, the
                     six scores, the mood and its confidence

WAV files are read at their own sample rate. Matrices are written
column-major, as in librosa_parity.py.
"""
import librosa
import numpy as np


def _as_list(a):
    return np.asarray(a, dtype=np.float64).ravel(order="F").tolist()


def _load(path):
    return librosa.load(path, sr=None, mono=True)


def chroma(path):
    y, sr = _load(path)
    c = librosa.feature.chroma_cqt(y=y, sr=sr, hop_length=512)
    return {
        "sample_rate": sr,
        "n_samples": int(y.shape[-1]),
        "tuning": float(librosa.estimate_tuning(y=y, sr=sr, bins_per_octave=36)),
        "shape": list(c.shape),
        "chroma": _as_list(c),
    }


def cqt(path):
    y, sr = _load(path)
    tuning = float(librosa.estimate_tuning(y=y, sr=sr, bins_per_octave=36))
    c = np.abs(librosa.cqt(y, sr=sr, hop_length=512, n_bins=7 * 36, bins_per_octave=36, tuning=tuning))
    return {"tuning": tuning, "shape": list(c.shape), "cqt": _as_list(c)}


def mfcc(path):
    y, sr = _load(path)
    m = librosa.feature.mfcc(y=y, sr=sr, n_mfcc=13)
    return {"shape": list(m.shape), "mfcc": _as_list(m)}


def agglomerative(rest):
    k, rows, cols, path = rest.split(":", 3)
    data = np.fromfile(path, dtype="<f4").reshape((int(cols), int(rows))).T
    return {"boundaries": [int(b) for b in librosa.segment.agglomerative(data, int(k))]}


def sections(rest):
    k, path = rest.split(":", 1)
    y, sr = _load(path)
    features = np.vstack([librosa.feature.mfcc(y=y, sr=sr, n_mfcc=13),
                          librosa.feature.chroma_cqt(y=y, sr=sr, hop_length=512)])
    return {
        "shape": list(features.shape),
        "features": _as_list(features),
        "boundaries": [int(b) for b in librosa.segment.agglomerative(features, int(k))],
    }


MOODS = ("energetic", "aggressive", "epic", "happy", "melancholic", "calm")


def mood(path):
    return mood_of(*_load(path))


def mood_of(y, sr):
    """The ten measures, terms, scores, mood and confidence of the samples y."""
    tempo, _ = librosa.beat.beat_track(y=y, sr=sr)
    tempi = np.atleast_1d(tempo)
    rms = librosa.feature.rms(y=y)[0]
    onset = librosa.onset.onset_strength(y=y, sr=sr)
    harmonic, percussive = librosa.effects.hpss(y)
    f = {
        "tempo_bpm": float(tempi[0]) if tempi.size else 120.0,
        "rms_mean": float(np.mean(rms)),
        "rms_std": float(np.std(rms)),
        "centroid_hz": float(np.mean(librosa.feature.spectral_centroid(y=y, sr=sr))),
        "contrast_db": float(np.mean(librosa.feature.spectral_contrast(y=y, sr=sr))),
        "flatness": float(np.mean(librosa.feature.spectral_flatness(y=y))),
        "onset_mean": float(np.mean(onset)),
        "onset_std": float(np.std(onset)),
        "hp_ratio": float(np.mean(harmonic ** 2) / (np.mean(percussive ** 2) + 1e-10)),
        "bandwidth_hz": float(np.mean(librosa.feature.spectral_bandwidth(y=y, sr=sr))),
    }
    t = {
        "bpm_norm": (f["tempo_bpm"] - 60) / 140,
        "rms_norm": f["rms_mean"] / 0.15,
        "rms_var": f["rms_std"] / 0.08,
        "centroid_norm": f["centroid_hz"] / 5000,
        "contrast_norm": f["contrast_db"] / 30,
        "flatness_norm": f["flatness"] / 0.3,
        "onset_norm": f["onset_mean"] / 15,
        "onset_var": f["onset_std"] / 10,
        "hp_norm": f["hp_ratio"] / 10,
        "bw_norm": f["bandwidth_hz"] / 3000,
    }
    t = {k: float(np.clip(v, 0.0, 1.0)) for k, v in t.items()}
    scores = {
        "energetic": 0.25 * t["bpm_norm"] + 0.2 * t["rms_norm"] + 0.2 * t["onset_norm"]
        + 0.15 * t["centroid_norm"] + 0.1 * (1 - t["hp_norm"]) + 0.1 * t["bw_norm"],
        "aggressive": 0.15 * t["bpm_norm"] + 0.2 * t["rms_norm"] + 0.2 * t["onset_norm"]
        + 0.15 * t["flatness_norm"] + 0.15 * (1 - t["hp_norm"]) + 0.15 * t["onset_var"],
        "epic": 0.1 * t["bpm_norm"] + 0.15 * t["rms_norm"] + 0.2 * t["contrast_norm"]
        + 0.2 * t["rms_var"] + 0.2 * t["hp_norm"] + 0.15 * t["bw_norm"],
        "happy": 0.25 * t["bpm_norm"] + 0.15 * t["rms_norm"] + 0.15 * (1 - t["flatness_norm"])
        + 0.15 * t["hp_norm"] + 0.15 * t["centroid_norm"] + 0.15 * (1 - t["rms_var"]),
        "melancholic": 0.25 * (1 - t["bpm_norm"]) + 0.15 * (1 - t["rms_norm"]) + 0.2 * t["hp_norm"]
        + 0.15 * t["rms_var"] + 0.15 * (1 - t["centroid_norm"]) + 0.1 * (1 - t["flatness_norm"]),
        "calm": 0.2 * (1 - t["bpm_norm"]) + 0.2 * (1 - t["rms_norm"]) + 0.15 * (1 - t["onset_norm"])
        + 0.15 * t["hp_norm"] + 0.15 * (1 - t["rms_var"]) + 0.15 * (1 - t["centroid_norm"]),
    }
    best = max(MOODS, key=lambda m: scores[m])  # the first of equal scores
    ranked = sorted(scores.values(), reverse=True)
    return {
        "features": f,
        "terms": t,
        "scores": [scores[m] for m in MOODS],
        "mood": best,
        "confidence": min(1.0, (ranked[0] - ranked[1]) / 0.15 + 0.5),
    }


# Request kind -> function of the rest of the request.
REQUESTS = {
    "chroma": chroma,
    "cqt": cqt,
    "mfcc": mfcc,
    "agglomerative": agglomerative,
    "sections": sections,
    "mood": mood,
}
