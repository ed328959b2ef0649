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


# Request kind -> function of the rest of the request.
REQUESTS = {
    "chroma": chroma,
    "cqt": cqt,
    "mfcc": mfcc,
    "agglomerative": agglomerative,
    "sections": sections,
}
