#!/usr/bin/env python3
"""Trains the Beat This! network on the data of beat_data.py and exports the
weights as the checkpoint the program reads (src/analysis/beat_this).

    beat_train.py all WORK        renders what is missing of the data, trains
                                  (resuming from WORK/last.pt) and exports
                                  WORK/kestrun_beats.ckpt
    beat_train.py data WORK       renders the data only
                                  (all and data: --train-songs N renders N train songs)
    beat_train.py train WORK [--max-steps N] [--stop-after-minutes M]
    beat_train.py export WORK OUT.ckpt [--from best|last]
    beat_train.py eval CKPT SPLIT_DIR
        mean F (70 ms) and per-song results of an exported checkpoint

WORK holds the data (WORK/data/{train,val,heldout}), the checkpoints
(last.pt, best.pt: the best by F on the val split) and the learning curve
(curve.jsonl, one line per evaluation). Everything random is seeded: the same
WORK, steps and thread count give the same weights.

The network and its shift-tolerant loss are the beat-this package's; the
input is its log-mel spectrogram of the song decoded as the program decodes
it, which is what the program's own front end computes.
"""
import argparse
import glob
import json
import math
import os
import random
import sys
import time

# Waiting threads sleep instead of spinning: on a machine that others share,
# spinning threads of every small operation cost more than they save.
os.environ.setdefault("OMP_WAIT_POLICY", "PASSIVE")

import numpy as np  # noqa: E402
import torch  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from beat_this.inference import split_predict_aggregate  # noqa: E402
from beat_this.model.beat_tracker import BeatThis  # noqa: E402
from beat_this.model.loss import ShiftTolerantBCELoss  # noqa: E402
from beat_this.model.postprocessor import Postprocessor  # noqa: E402

# The network's shape: small enough to train on these machines' CPUs in about
# an hour and to run on a 3.5-minute song in well under a second, without the
# frequency/time attention in the front end (most of the published model's
# cost). No dropout in the attention: it keeps PyTorch on its fused attention.
MODEL = dict(spect_dim=128, transformer_dim=128, ff_mult=4, n_layers=4, head_dim=32, stem_dim=16,
             dropout={"frontend": 0.1, "transformer": 0.0}, sum_head=True, partial_transformers=False)
TRAIN = dict(lr=0.001, weight_decay=0.01, warmup_steps=250, max_steps=2500, batch_size=8, train_length=1500,
             eval_every=250, seed=20270102, tolerance=3, fps=50)
CHUNK, BORDER = 1500, 6  # as the program's inference (analysis/beat_this/inference.h)


def seed_everything(seed):
    random.seed(seed)
    np.random.seed(seed % (1 << 32))
    torch.manual_seed(seed)


class Songs:
    """The spectrograms and truth of one split, loaded once (float16)."""

    def __init__(self, folder):
        self.folder = folder
        self.items = {}
        self.refresh()

    def refresh(self):
        for path in sorted(glob.glob(os.path.join(self.folder, "*.npz"))):
            name = os.path.basename(path)[:-4]
            if name in self.items or name.endswith(".partial"):
                continue
            with np.load(path) as d:
                self.items[name] = {"spect": d["spect"], "beats": d["beats"], "downbeats": d["downbeats"]}
        self.names = sorted(self.items)
        lengths = np.array([len(self.items[n]["spect"]) for n in self.names], dtype=float)
        self.weights = lengths / lengths.sum() if len(lengths) else lengths

    def positive_weights(self, widen=3):
        frames = sum(len(i["spect"]) for i in self.items.values())
        beats = sum(len(i["beats"]) for i in self.items.values())
        downbeats = sum(len(i["downbeats"]) for i in self.items.values())
        return {"beat": int(round((frames - beats * (2 * widen + 1)) / beats)),
                "downbeat": int(round((frames - downbeats * (2 * widen + 1)) / downbeats))}


def framewise(times, start, length, fps):
    target = np.zeros(length, dtype=np.float32)
    frames = np.round(np.asarray(times) * fps).astype(int) - start
    frames = frames[(frames >= 0) & (frames < length)]
    target[frames] = 1.0
    return target


def batch(songs, rng, size, length, fps):
    picks = rng.choice(len(songs.names), size=size, p=songs.weights)
    spect = np.zeros((size, length, 128), dtype=np.float32)
    beat = np.zeros((size, length), dtype=np.float32)
    downbeat = np.zeros((size, length), dtype=np.float32)
    mask = np.zeros((size, length), dtype=np.float32)
    for b, pick in enumerate(picks):
        item = songs.items[songs.names[pick]]
        total = len(item["spect"])
        start = int(rng.integers(0, total - length)) if total > length else 0
        n = min(length, total - start)
        spect[b, :n] = item["spect"][start:start + n]
        beat[b, :n] = framewise(item["beats"], start, length, fps)[:n]
        downbeat[b, :n] = framewise(item["downbeats"], start, length, fps)[:n]
        mask[b, :n] = 1.0
    return torch.from_numpy(spect), torch.from_numpy(beat), torch.from_numpy(downbeat), torch.from_numpy(mask)


def lr_factor(step, warmup, total):
    if step < warmup:
        return (step + 1) / warmup
    progress = min(1.0, (step - warmup) / max(1, total - warmup))
    return 0.5 * (1 + math.cos(math.pi * progress))


def f_measure(truth, beats):
    import mir_eval
    return float(mir_eval.beat.f_measure(mir_eval.beat.trim_beats(np.asarray(truth, dtype=float)),
                                         mir_eval.beat.trim_beats(np.asarray(beats, dtype=float)),
                                         f_measure_threshold=0.07))


def tempo_ratio(truth, beats):
    if len(beats) < 2:
        return float("nan")
    return float(np.median(np.diff(truth)) / np.median(np.diff(beats)))


def evaluate(model, songs):
    """Whole songs through the program's excerpt scheme and peak picking: mean F and per song."""
    post = Postprocessor("minimal", fps=50)
    model.eval()
    results = {}
    with torch.inference_mode():
        for name in songs.names:
            item = songs.items[name]
            pred = split_predict_aggregate(torch.from_numpy(item["spect"].astype(np.float32)), CHUNK, BORDER,
                                           "keep_first", model)
            beats, downbeats = post(pred["beat"], pred["downbeat"])
            results[name] = {"F": f_measure(item["beats"], beats), "ratio": tempo_ratio(item["beats"], beats),
                             "downbeat_F": f_measure(item["downbeats"], downbeats)}
    model.train()
    mean = float(np.mean([r["F"] for r in results.values()])) if results else float("nan")
    return mean, results


def new_model():
    return BeatThis(**{k: MODEL[k] for k in ("spect_dim", "transformer_dim", "ff_mult", "n_layers", "head_dim",
                                             "stem_dim", "dropout", "sum_head", "partial_transformers")})


def train(work, max_steps, stop_after_minutes, threads):
    torch.set_num_threads(threads)
    cfg = dict(TRAIN, max_steps=max_steps or TRAIN["max_steps"])
    seed_everything(cfg["seed"])
    data = os.path.join(work, "data")
    train_songs = Songs(os.path.join(data, "train"))
    val = Songs(os.path.join(data, "val"))
    heldout = Songs(os.path.join(data, "heldout"))
    model = new_model()
    decay = [p for p in model.parameters() if p.ndim >= 2]
    no_decay = [p for p in model.parameters() if p.ndim < 2]
    optimizer = torch.optim.AdamW([{"params": decay, "weight_decay": cfg["weight_decay"]},
                                   {"params": no_decay, "weight_decay": 0.0}], lr=cfg["lr"], foreach=True)
    rng = np.random.default_rng(cfg["seed"])
    step, best, pos = 0, -1.0, None
    last_path, best_path = os.path.join(work, "last.pt"), os.path.join(work, "best.pt")
    curve_path = os.path.join(work, "curve.jsonl")
    if os.path.exists(last_path):
        state = torch.load(last_path, weights_only=False)
        model.load_state_dict(state["model"])
        optimizer.load_state_dict(state["optimizer"])
        rng.bit_generator.state = state["rng"]
        torch.set_rng_state(state["torch_rng"])
        step, best, pos = state["step"], state["best"], state["pos_weights"]
        print("beat_train: resumed at step %d (best val F %.4f)" % (step, best), flush=True)
    if pos is None:
        pos = train_songs.positive_weights(cfg["tolerance"])
    beat_loss = ShiftTolerantBCELoss(pos_weight=pos["beat"], tolerance=cfg["tolerance"])
    downbeat_loss = ShiftTolerantBCELoss(pos_weight=pos["downbeat"], tolerance=cfg["tolerance"])
    print("beat_train: %d train songs (%.1f h), %d parameters, pos weights %s" % (
        len(train_songs.names), sum(len(i["spect"]) for i in train_songs.items.values()) / 50 / 3600,
        sum(p.numel() for p in model.parameters()), pos), flush=True)
    started = time.time()
    losses = []
    model.train()
    while step < cfg["max_steps"]:
        for group in optimizer.param_groups:
            group["lr"] = cfg["lr"] * lr_factor(step, cfg["warmup_steps"], cfg["max_steps"])
        spect, beat, downbeat, mask = batch(train_songs, rng, cfg["batch_size"], cfg["train_length"], cfg["fps"])
        out = model(spect)
        loss = beat_loss(out["beat"], beat, mask) + downbeat_loss(out["downbeat"], downbeat, mask)
        optimizer.zero_grad(set_to_none=True)
        loss.backward()
        torch.nn.utils.clip_grad_norm_(model.parameters(), 1.0)
        optimizer.step()
        losses.append(float(loss))
        step += 1
        if step % 50 == 0:
            print("beat_train: step %d, %.0f s, loss %.4f" % (step, time.time() - started, np.mean(losses[-50:])),
                  flush=True)
        if step % cfg["eval_every"] == 0 or step == cfg["max_steps"]:
            val_f, _ = evaluate(model, val)
            held_f, held = evaluate(model, heldout)
            row = {"step": step, "wall_s": round(time.time() - started, 1), "train_loss": float(np.mean(losses)),
                   "val_F": val_f, "heldout_F": held_f,
                   "heldout_off": sum(1 for r in held.values() if abs(r["ratio"] - 1) > 0.08),
                   "lr": optimizer.param_groups[0]["lr"], "train_songs": len(train_songs.names)}
            losses = []
            with open(curve_path, "a") as f:
                f.write(json.dumps(row) + "\n")
            print("beat_train: " + json.dumps(row), flush=True)
            if val_f > best:
                best = val_f
                torch.save({"model": model.state_dict(), "step": step, "val_F": val_f, "heldout_F": held_f},
                           best_path + ".partial")
                os.replace(best_path + ".partial", best_path)
            torch.save({"model": model.state_dict(), "optimizer": optimizer.state_dict(),
                        "rng": rng.bit_generator.state, "torch_rng": torch.get_rng_state(), "step": step,
                        "best": best, "pos_weights": pos}, last_path + ".partial")
            os.replace(last_path + ".partial", last_path)
            train_songs.refresh()  # songs rendered meanwhile join the pool
            if stop_after_minutes and time.time() - started > stop_after_minutes * 60:
                print("beat_train: stopped after %.0f minutes at step %d" % (stop_after_minutes, step), flush=True)
                return
    print("beat_train: done at step %d, best val F %.4f" % (step, best), flush=True)


def hyper_parameters():
    """The checkpoint's hyper-parameters, in the form of the published checkpoints."""
    return dict(MODEL, fps=50, lr=TRAIN["lr"], weight_decay=TRAIN["weight_decay"],
                warmup_steps=TRAIN["warmup_steps"], max_steps=TRAIN["max_steps"],
                loss_type="shift_tolerant_weighted_bce", use_dbn=False, eval_trim_beats=5)


def export(work, out, which):
    state = torch.load(os.path.join(work, which + ".pt"), weights_only=False)
    model = new_model()
    model.load_state_dict(state["model"])
    saved = type(model.state_dict())()
    for key, value in model.state_dict().items():
        saved["model." + key] = value.detach().clone().contiguous()
    torch.save({"state_dict": saved, "hyper_parameters": hyper_parameters(),
                "datamodule_hyper_parameters": {"train_length": TRAIN["train_length"], "spect_fps": 50,
                                                "batch_size": TRAIN["batch_size"]},
                "kestrun_training": {"step": state["step"], "val_F": state.get("val_F")}}, out)
    print("beat_train: exported step %d to %s (%d bytes)" % (state["step"], out, os.path.getsize(out)))


def evaluate_checkpoint(ckpt, folder):
    torch.set_num_threads(4)
    state = torch.load(ckpt, weights_only=False)
    model = new_model()
    model.load_state_dict({k[len("model."):]: v for k, v in state["state_dict"].items()})
    mean, results = evaluate(model, Songs(folder))
    print(json.dumps({"mean_F": mean, "songs": results}, indent=1))


def render_data(work, jobs, train_songs):
    import beat_data
    for split in ("val", "heldout", "train"):
        count = train_songs if split == "train" and train_songs else beat_data.DEFAULT_COUNTS[split]
        beat_data.render_split(split, os.path.join(work, "data", split), count, jobs)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("command", choices=["all", "data", "train", "export", "eval"])
    parser.add_argument("work")
    parser.add_argument("out", nargs="?")
    parser.add_argument("--max-steps", type=int)
    parser.add_argument("--stop-after-minutes", type=float)
    parser.add_argument("--threads", type=int, default=min(10, os.cpu_count() or 1))
    parser.add_argument("--jobs", type=int, default=min(8, os.cpu_count() or 1))
    parser.add_argument("--train-songs", type=int,
                        help="train songs to render (default beat_data's 800; 1100 adds the feel songs)")
    parser.add_argument("--from", dest="which", choices=["best", "last"], default="best")
    args = parser.parse_args(argv[1:])
    if args.command in ("all", "data"):
        render_data(args.work, args.jobs, args.train_songs)
    if args.command in ("all", "train"):
        train(args.work, args.max_steps, args.stop_after_minutes, args.threads)
    if args.command == "all":
        export(args.work, os.path.join(args.work, "kestrun_beats.ckpt"), args.which)
    if args.command == "export":
        export(args.work, args.out, args.which)
    if args.command == "eval":
        evaluate_checkpoint(args.work, args.out)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
