#!/usr/bin/env python3
"""Reference answers from the published Beat This! package (PyTorch) for the
C++ network's parity tests, and checkpoints with random weights to run both on.

    beat_this_reference.py checkpoint OUT [--seed N] [--small | --tiny] [--half] [--plain-keys]
        A randomly initialised model saved as a PyTorch Lightning checkpoint
        with the published checkpoints' structure.
    beat_this_reference.py frames CHECKPOINT WAV
        Per-frame beat and downbeat logits, and the beat and downbeat times.
    beat_this_reference.py spect WAV
        The log-mel spectrogram of the front end.
    beat_this_reference.py melbank
        The front end's mel filter bank (n_mels x n_freqs).
    beat_this_reference.py versions
        The versions of PyTorch, torchaudio, numpy and the package.
    beat_this_reference.py time CHECKPOINT WAV REPS
        Seconds per run of spectrogram + network + peak picking (wall clock:
        median and min; CPU time of the process: median), and resident memory
        before the first run and at the peak, MiB.

Prints one JSON object. float32 values are written as the exact doubles
they convert to. WAV files must be 16-bit PCM at 22050 Hz (mono or stereo),
read here without any resampler.
"""
import argparse
import importlib
import importlib.metadata
import json
import resource
import statistics
import sys
import time
import wave

import numpy as np
import torch
import torch.nn.functional as F

# PyTorch 1.13 (Debian's) predates scaled_dot_product_attention, which the
# package's attention calls: supply it as its documented definition, the
# softmax of the scaled dot products applied to the values.
if not hasattr(F, "scaled_dot_product_attention"):

    def _scaled_dot_product_attention(q, k, v, attn_mask=None, dropout_p=0.0, is_causal=False):
        assert attn_mask is None and dropout_p == 0.0 and not is_causal
        scale = q.shape[-1] ** -0.5
        return torch.softmax((q @ k.transpose(-2, -1)) * scale, dim=-1) @ v

    F.scaled_dot_product_attention = _scaled_dot_product_attention

from beat_this.inference import Audio2Beats  # noqa: E402
from beat_this.model.beat_tracker import BeatThis  # noqa: E402
from beat_this.preprocessing import LogMelSpect  # noqa: E402

# Hyper-parameters as the Lightning module saves them (the model's and the
# training's), for the published architecture and for a small one that keeps
# the slow tests fast.
PUBLISHED = dict(spect_dim=128, fps=50, transformer_dim=512, ff_mult=4, n_layers=6, stem_dim=32,
                 dropout={"frontend": 0.1, "transformer": 0.2}, lr=0.0008, weight_decay=0.01,
                 pos_weights={"beat": 28, "downbeat": 86}, head_dim=32,
                 loss_type="shift_tolerant_weighted_bce", warmup_steps=1000, max_epochs=100, use_dbn=False,
                 eval_trim_beats=5, sum_head=True, partial_transformers=True)
SMALL = dict(PUBLISHED, transformer_dim=32, ff_mult=2, n_layers=2, stem_dim=8, head_dim=8, sum_head=False)
# The smallest network of the published structure: seeds for the fuzzer.
TINY = dict(PUBLISHED, transformer_dim=4, ff_mult=1, n_layers=1, stem_dim=4, head_dim=4)
DATAMODULE = dict(batch_size=8, train_length=1500, spect_fps=50, num_workers=8, test_dataset="gtzan",
                  length_based_oversampling_factor=0.65,
                  augmentations={"tempo": {"min": -20, "max": 20, "stride": 4},
                                 "pitch": {"min": -5, "max": 6},
                                 "mask": {"kind": "permute", "min_count": 1, "max_count": 6, "min_len": 0.1,
                                          "max_len": 2, "min_parts": 5, "max_parts": 9}},
                  hung_data=False, no_val=False, fold=None)
MODEL_ARGS = ("spect_dim", "transformer_dim", "ff_mult", "n_layers", "head_dim", "stem_dim", "dropout",
              "sum_head", "partial_transformers")
# Parts that the training script compiles; their parameters are saved under
# an extra "_orig_mod." level.
COMPILED_PARTS = ("frontend", "transformer_blocks", "task_heads")


def randomise(model, seed):
    """Every weight and buffer random, each at a scale where it matters to the
    output: linear and convolution weights of unit gain, norms' gains and
    batch-norm statistics spread around their neutral values."""
    gen = torch.Generator().manual_seed(seed)

    def uniform(t, lo, hi):
        return torch.rand(t.shape, generator=gen) * (hi - lo) + lo

    def normal(t, std):
        return torch.randn(t.shape, generator=gen) * std

    with torch.no_grad():
        for name, module in model.named_modules():
            if isinstance(module, torch.nn.Linear):
                module.weight.copy_(normal(module.weight, module.in_features ** -0.5))
                if module.bias is not None:
                    module.bias.copy_(normal(module.bias, 0.2))
            elif isinstance(module, torch.nn.Conv2d):
                fan_in = module.weight[0].numel()
                module.weight.copy_(normal(module.weight, (2.0 / fan_in) ** 0.5))
            elif isinstance(module, (torch.nn.BatchNorm1d, torch.nn.BatchNorm2d)):
                module.weight.copy_(uniform(module.weight, 0.5, 1.5))
                module.bias.copy_(normal(module.bias, 0.2))
                stem_input = name.endswith("bn1d")  # log-mel values, about 0 to 6
                module.running_mean.copy_(uniform(module.running_mean, 0.0, 3.0) if stem_input
                                          else normal(module.running_mean, 0.2))
                module.running_var.copy_(uniform(module.running_var, 0.5, 2.0))
                module.num_batches_tracked.fill_(12345)
        for name, param in model.named_parameters():
            if name.endswith(".gamma"):
                param.copy_(uniform(param, 0.5, 1.5))


def make_checkpoint(args):
    hparams = TINY if args.tiny else SMALL if args.small else PUBLISHED
    torch.manual_seed(args.seed)
    model = BeatThis(**{k: hparams[k] for k in MODEL_ARGS})
    randomise(model, args.seed)
    state = model.state_dict()
    saved = type(state)()
    for key, value in state.items():
        part, _, rest = key.partition(".")
        if not args.plain_keys and part in COMPILED_PARTS:
            key = f"{part}._orig_mod.{rest}"
        if args.half and value.is_floating_point():
            value = value.half()
        saved["model." + key] = value
    saved._metadata = type(state._metadata)(("model." + k if k else k, v) for k, v in state._metadata.items())
    checkpoint = {
        "state_dict": saved,
        "hyper_parameters": dict(hparams),
        "datamodule_hyper_parameters": DATAMODULE,
        "pytorch-lightning_version": "2.2.1",
    }
    torch.save(checkpoint, args.out)
    return {"path": args.out, "hyper_parameters": hparams}


def read_wav(path):
    with wave.open(path, "rb") as w:
        if w.getsampwidth() != 2:
            raise SystemExit(f"{path}: not 16-bit PCM")
        rate, channels = w.getframerate(), w.getnchannels()
        data = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.float64) / 32768.0
    if channels > 1:
        data = data.reshape(-1, channels)
    return data, rate


def as_list(t):
    return np.asarray(t, dtype=np.float64).ravel().tolist()


def frames(args):
    tracker = Audio2Beats(checkpoint_path=args.checkpoint, device="cpu", dbn=False)
    signal, rate = read_wav(args.wav)
    with torch.inference_mode():
        spect = tracker.signal2spect(signal, rate)
        beat_logits, downbeat_logits = tracker.spect2frames(spect)
    beats, downbeats = tracker.frames2beats(beat_logits, downbeat_logits)
    return {"frames": int(spect.shape[0]), "beat_logits": as_list(beat_logits),
            "downbeat_logits": as_list(downbeat_logits), "beats": as_list(beats),
            "downbeats": as_list(downbeats)}


def spect(args):
    signal, rate = read_wav(args.wav)
    assert rate == 22050 and signal.ndim == 1
    with torch.inference_mode():
        s = LogMelSpect()(torch.tensor(signal, dtype=torch.float32))
    return {"shape": list(s.shape), "values": as_list(s)}


def melbank(_args):
    bank = LogMelSpect().spect_class.mel_scale.fb.T  # n_mels x n_freqs
    return {"shape": list(bank.shape), "values": as_list(bank)}


def versions(_args):
    names = ("beat-this", "einops", "rotary-embedding-torch", "soxr", "numpy")
    found = {name: importlib.metadata.version(name) for name in names}
    found.update(torch=torch.__version__, torchaudio=importlib.import_module("torchaudio").__version__)
    return found


def resident_mib():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    return 0.0


def timing(args):
    torch.set_num_threads(2)  # both cores, as the C++ side uses
    tracker = Audio2Beats(checkpoint_path=args.checkpoint, device="cpu", dbn=False)
    signal, rate = read_wav(args.wav)
    before = resident_mib()
    seconds = []
    cpu_seconds = []
    for _ in range(args.reps):
        start, cpu_start = time.perf_counter(), time.process_time()
        beats, _ = tracker(signal, rate)
        seconds.append(time.perf_counter() - start)
        cpu_seconds.append(time.process_time() - cpu_start)
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0
    return {"median_s": statistics.median(seconds), "min_s": min(seconds),
            "cpu_median_s": statistics.median(cpu_seconds), "threads": torch.get_num_threads(),
            "beats": len(beats), "rss_before_MiB": before, "peak_rss_MiB": peak}


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="command", required=True)
    p = sub.add_parser("checkpoint")
    p.add_argument("out")
    p.add_argument("--seed", type=int, default=0)
    p.add_argument("--small", action="store_true")
    p.add_argument("--tiny", action="store_true")
    p.add_argument("--half", action="store_true")
    p.add_argument("--plain-keys", action="store_true")
    p.set_defaults(run=make_checkpoint)
    p = sub.add_parser("frames")
    p.add_argument("checkpoint")
    p.add_argument("wav")
    p.set_defaults(run=frames)
    p = sub.add_parser("spect")
    p.add_argument("wav")
    p.set_defaults(run=spect)
    p = sub.add_parser("melbank")
    p.set_defaults(run=melbank)
    p = sub.add_parser("versions")
    p.set_defaults(run=versions)
    p = sub.add_parser("time")
    p.add_argument("checkpoint")
    p.add_argument("wav")
    p.add_argument("reps", type=int)
    p.set_defaults(run=timing)
    args = parser.parse_args()
    json.dump(args.run(args), sys.stdout)


if __name__ == "__main__":
    main()
