"""Reference values for the spectral features, harmonic-percussive separation,
Butterworth filtering and curve operations, for librosa_parity.py.

Requests (the part after the kind is split at ':'):
    features:WAV                 RMS, spectral centroid, bandwidth, contrast and flatness
    hpss_masks:WAV:MARGIN        median-filtered magnitudes and soft masks of the STFT
    hpss:WAV:MARGIN              harmonic and percussive signals (librosa.effects.hpss)
    istft:WAV                    inverse STFTs of a modified spectrogram, with and without a length
    median:ROWS:COLS:WIDTH:SEED  a random matrix with ties and its median filters along both axes
    butter:ORDER:LOW:HIGH        band-pass coefficients (edges as fractions of Nyquist) and lfilter_zi
    filtfilt:WAV:ORDER:LO:HI     zero-phase band-pass of a signal between LO and HI Hz
    curves:WAV:WIDTH             centred moving average and gradient of the signal's RMS curve

Arrays are written column-major (one frame after another), float32 values
as the exact doubles they convert to.
"""
import librosa
import numpy as np
import scipy.ndimage
import scipy.signal

KINDS = ("features", "hpss_masks", "hpss", "istft", "median", "butter", "filtfilt", "curves")


def as_list(a):
    return np.asarray(a, dtype=np.float64).ravel(order="F").tolist()


def load(path):
    y, sr = librosa.load(path, sr=None, mono=True)
    return y, sr


def features(path):
    y, sr = load(path)
    S = np.abs(librosa.stft(y))
    contrast = librosa.feature.spectral_contrast(S=S, sr=sr)
    return {
        "n_samples": int(y.shape[-1]),
        "rms": as_list(librosa.feature.rms(y=y)[0]),
        "centroid": as_list(librosa.feature.spectral_centroid(S=S, sr=sr)[0]),
        "bandwidth": as_list(librosa.feature.spectral_bandwidth(S=S, sr=sr)[0]),
        "contrast_shape": list(contrast.shape),
        "contrast": as_list(contrast),
        "contrast_mean": as_list(np.mean(contrast, axis=0)),
        "flatness": as_list(librosa.feature.spectral_flatness(S=S)[0]),
        # The same features computed from the signal, as the convenience forms do.
        "centroid_y": as_list(librosa.feature.spectral_centroid(y=y, sr=sr)[0]),
        "flatness_y": as_list(librosa.feature.spectral_flatness(y=y)[0]),
    }


def hpss_masks(path, margin):
    y, _ = load(path)
    S = np.abs(librosa.stft(y))
    harm = scipy.ndimage.median_filter(S, size=(1, 31), mode="reflect")
    perc = scipy.ndimage.median_filter(S, size=(31, 1), mode="reflect")
    mask_h, mask_p = librosa.decompose.hpss(S, mask=True, margin=margin)
    return {
        "shape": list(S.shape),
        "harmonic_median": as_list(harm),
        "percussive_median": as_list(perc),
        "mask_harmonic": as_list(mask_h),
        "mask_percussive": as_list(mask_p),
    }


def hpss(path, margin):
    y, _ = load(path)
    harmonic, percussive = librosa.effects.hpss(y, margin=margin)
    return {"harmonic": as_list(harmonic), "percussive": as_list(percussive)}


def istft(path):
    y, _ = load(path)
    D = librosa.stft(y)
    # A modified spectrogram (upper half of the bins removed, a slope over
    # time), so that the result is not simply the input again.
    D[D.shape[0] // 2:, :] = 0
    D *= np.linspace(0.5, 1.5, D.shape[1], dtype=np.float32)[np.newaxis, :]
    return {
        "n_samples": int(y.shape[-1]),
        "with_length": as_list(librosa.istft(D, length=len(y))),
        "without_length": as_list(librosa.istft(D)),
        "short_length": as_list(librosa.istft(D, length=len(y) // 3)),
    }


def median(rows, cols, width, seed):
    rng = np.random.default_rng(int(seed))
    # Few distinct levels, so that windows hold ties.
    x = (np.floor(rng.random((int(rows), int(cols))) * 7) / 7).astype(np.float32)
    w = int(width)
    return {
        "input": as_list(x),
        "along_rows": as_list(scipy.ndimage.median_filter(x, size=(1, w), mode="reflect")),
        "along_columns": as_list(scipy.ndimage.median_filter(x, size=(w, 1), mode="reflect")),
    }


def butter(order, low, high):
    b, a = scipy.signal.butter(int(order), [float(low), float(high)], btype="band")
    return {"b": b.tolist(), "a": a.tolist(), "zi": scipy.signal.lfilter_zi(b, a).tolist()}


def filtfilt(path, order, lo_hz, hi_hz):
    y, sr = load(path)
    nyquist = sr / 2
    b, a = scipy.signal.butter(int(order), [float(lo_hz) / nyquist, float(hi_hz) / nyquist], btype="band")
    return {"b": b.tolist(), "a": a.tolist(), "filtered": scipy.signal.filtfilt(b, a, y).tolist()}


def curves(path, width):
    y, _ = load(path)
    curve = librosa.feature.rms(y=y)[0].astype(np.float64)
    n = int(width)
    smooth = np.convolve(curve, np.ones(n) / n, mode="same")
    return {"curve": curve.tolist(), "moving_average": smooth.tolist(), "gradient": np.gradient(smooth).tolist()}


def answer(kind, rest):
    args = rest.split(":")
    return {
        "features": features,
        "hpss_masks": lambda path, margin: hpss_masks(path, float(margin)),
        "hpss": lambda path, margin: hpss(path, float(margin)),
        "istft": istft,
        "median": median,
        "butter": butter,
        "filtfilt": filtfilt,
        "curves": curves,
    }[kind](*args)
