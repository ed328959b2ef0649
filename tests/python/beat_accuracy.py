#!/usr/bin/env python3
"""Beat accuracy against the corpus of beat_corpus.py.

    beat_accuracy.py librosa OUT FILE...     librosa's beat_track on each FILE, as
                                             OUT/NAME.librosa.json (one process, so
                                             librosa's functions compile once)
    beat_accuracy.py essentia OUT FILE...    essentia's RhythmExtractor2013 (multifeature)
                                             on each FILE, as OUT/NAME.essentia.json (run
                                             by the interpreter that has essentia)
    beat_accuracy.py table CORPUS RESULTS [--hide-held-out] [--extra CORPUS2]

`table` reads, for every song NAME of CORPUS/manifest.json (and of CORPUS2's,
songs made like the training data but kept out of it: training/beat_data.py
render heldout), whatever of these RESULTS holds:
    NAME.tracker.json   the classical tracker: beat_times, and standard_beat_times
                        when it reports them
    NAME.bundled.json   the neural tracker with the bundled weights
    NAME.job.json       the job's --report: beat_times after the grid,
                        detected_beat_times, cut_frames and timeline_fps
    NAME.librosa.json   librosa's beat_track
    NAME.essentia.json  essentia's RhythmExtractor2013, an independent reference
and prints one row per song: the F-measure (mir_eval, beats within 70 ms, the
first 5 s left out as mir_eval's evaluation does) and the tempo ratio to the
truth (median beat interval of the truth over that of the beats) for each,
and the share of the job's cuts within 50 ms of a true beat, of all its cuts
and of those during the music (up to the last true beat); then the means,
the held-out songs separately.
"""
import atexit
import json
import os
import shutil
import sys
import tempfile
import time

_NUMBA_CACHE = tempfile.mkdtemp(prefix="kestrun-numba-")
atexit.register(shutil.rmtree, _NUMBA_CACHE, ignore_errors=True)
os.environ["NUMBA_CACHE_DIR"] = _NUMBA_CACHE

import numpy as np  # noqa: E402

F_WINDOW_S = 0.07
CUT_WINDOW_S = 0.05


def run_librosa(path):
    import librosa
    start = time.perf_counter()
    y, sr = librosa.load(path, sr=22050, mono=True)
    loaded = time.perf_counter()
    tempo, frames = librosa.beat.beat_track(y=y, sr=sr)
    done = time.perf_counter()
    return {"tempo_bpm": float(np.atleast_1d(tempo)[0]),
            "beat_times": [float(t) for t in librosa.frames_to_time(frames, sr=sr)],
            "seconds": done - start, "track_seconds": done - loaded}


def run_essentia(path):
    import essentia.standard as es
    start = time.perf_counter()
    audio = es.MonoLoader(filename=path, sampleRate=44100)()
    loaded = time.perf_counter()
    bpm, beats, _, _, _ = es.RhythmExtractor2013(method="multifeature")(audio)
    done = time.perf_counter()
    return {"tempo_bpm": float(bpm), "beat_times": [float(t) for t in beats], "seconds": done - start,
            "track_seconds": done - loaded}


def f_measure(truth, beats):
    import mir_eval
    reference = mir_eval.beat.trim_beats(np.asarray(truth, dtype=float))
    estimated = mir_eval.beat.trim_beats(np.asarray(beats, dtype=float))
    return mir_eval.beat.f_measure(reference, estimated, f_measure_threshold=F_WINDOW_S)


def tempo_ratio(truth, beats):
    if len(beats) < 2:
        return float("nan")
    return float(np.median(np.diff(truth)) / np.median(np.diff(beats)))


def cut_share(truth, report, music_only=False):
    """Share of the job's cuts (frames at the timeline rate) within 50 ms of a true beat; with
    music_only, of the cuts up to 50 ms after the last true beat (the grid runs on over the
    rendered tail, where no beat is to be had)."""
    frames = report.get("cut_frames") or []
    fps = report.get("timeline_fps")
    truth = np.asarray(truth)
    times = [f / fps for f in frames]
    if music_only:
        times = [t for t in times if t <= truth[-1] + CUT_WINDOW_S]
    if not times:
        return float("nan")
    near = [np.min(np.abs(truth - t)) <= CUT_WINDOW_S for t in times]
    return float(np.mean(near))


def load(path):
    if not os.path.exists(path):
        return None
    with open(path) as f:
        return json.load(f)


COLUMNS = [("tracker", "beat_times", "fallback"), ("tracker", "standard_beat_times", "standard"),
           ("bundled", "beat_times", "bundled"),
           ("job", "detected_beat_times", "job detected"), ("job", "beat_times", "job grid"),
           ("librosa", "beat_times", "librosa"), ("essentia", "beat_times", "essentia")]
KINDS = sorted({kind for kind, _, _ in COLUMNS})


def rows_for(corpus, results, songs):
    rows = []
    for song in songs:
        truth = np.loadtxt(os.path.join(song.get("folder", corpus), song["beats"]))
        row = {"name": song["name"], "meter": song["meter"], "bpm": song["tempo_bpm"], "scores": {}}
        for kind, key, label in COLUMNS:
            data = load(os.path.join(results, "%s.%s.json" % (song["name"], kind)))
            if data is None or key not in data:
                continue
            beats = data[key]
            row["scores"][label] = (f_measure(truth, beats), tempo_ratio(truth, beats))
            if kind == "job" and key == "beat_times":
                row["cuts"] = cut_share(truth, data)
                row["cuts_in_music"] = cut_share(truth, data, music_only=True)
        rows.append(row)
    return rows


def print_table(title, rows):
    labels = [label for _, _, label in COLUMNS if any(label in r["scores"] for r in rows)]
    print("\n" + title)
    width = max([18] + [len(r["name"]) for r in rows])
    header = ("%-*s %-4s %6s" % (width, "song", "ts", "BPM") + "".join(" | %-14s" % l for l in labels)
              + " | cuts<=50ms | in music")
    print(header)
    print("-" * len(header))
    for r in rows:
        cells = ""
        for label in labels:
            if label in r["scores"]:
                f, ratio = r["scores"][label]
                cells += " | %5.3f  x%-6.3f" % (f, ratio)
            else:
                cells += " | %-14s" % "-"
        for key in ("cuts", "cuts_in_music"):
            cuts = r.get(key)
            cells += " | %7.1f %%" % (100 * cuts) if cuts is not None and not np.isnan(cuts) else " | -"
        print("%-*s %-4s %6.1f%s" % (width, r["name"], r["meter"], r["bpm"], cells))
    means = ""
    for label in labels:
        fs = [r["scores"][label][0] for r in rows if label in r["scores"]]
        wrong = sum(1 for r in rows if label in r["scores"] and abs(r["scores"][label][1] - 1) > 0.08)
        means += " | %5.3f  %-6s" % (np.mean(fs), "%d off" % wrong)
    for key in ("cuts", "cuts_in_music"):
        cuts = [r[key] for r in rows if key in r and not np.isnan(r[key])]
        means += " | %7.1f %%" % (100 * np.mean(cuts)) if cuts else " | -"
    print("-" * len(header))
    print("%-*s%s" % (width + 12, "mean (F, songs off level)", means))


def main(argv):
    if len(argv) >= 4 and argv[1] == "librosa":
        for path in argv[3:]:
            name = os.path.splitext(os.path.basename(path))[0]
            with open(os.path.join(argv[2], name + ".librosa.json"), "w") as f:
                json.dump(run_librosa(path), f)
        return 0
    if len(argv) >= 4 and argv[1] == "essentia":
        for path in argv[3:]:
            name = os.path.splitext(os.path.basename(path))[0]
            with open(os.path.join(argv[2], name + ".essentia.json"), "w") as f:
                json.dump(run_essentia(path), f)
        return 0
    if len(argv) >= 4 and argv[1] == "table":
        corpus, results = argv[2], argv[3]
        hide = "--hide-held-out" in argv[4:]
        extra = argv[argv.index("--extra") + 1] if "--extra" in argv[4:] else None
        with open(os.path.join(corpus, "manifest.json")) as f:
            songs = json.load(f)["songs"]
        generated = []
        if extra:
            with open(os.path.join(extra, "manifest.json")) as f:
                generated = [dict(s, folder=extra, held_out=True) for s in json.load(f)["songs"]]
        present = [s for s in songs + generated
                   if any(os.path.exists(os.path.join(results, "%s.%s.json" % (s["name"], k))) for k in KINDS)]
        tuned = [s for s in present if not s["held_out"]]
        held = [s for s in present if s["held_out"] and "folder" not in s]
        made = [s for s in present if "folder" in s]
        print_table("Songs used while tuning (%d)" % len(tuned), rows_for(corpus, results, tuned))
        if (held or made) and not hide:
            if held:
                print_table("HELD OUT: corpus songs (%d)" % len(held), rows_for(corpus, results, held))
            styles = [s for s in made if s.get("held_out_style")]
            fonts = [s for s in made if not s.get("held_out_style")]
            if styles:
                print_table("HELD OUT: generated, styles kept out of training (%d)" % len(styles),
                            rows_for(corpus, results, styles))
            if fonts:
                print_table("HELD OUT: generated, training styles in the sound font kept out (%d)" % len(fonts),
                            rows_for(corpus, results, fonts))
            print_table("All songs (%d)" % len(present), rows_for(corpus, results, present))
        elif held or made:
            print("\n(%d held-out songs not shown)" % (len(held) + len(made)))
        print("\nF: mir_eval F-measure, beats within %d ms, first 5 s left out; x: tempo ratio to the truth; "
              "'off': ratio more than 8 %% from 1" % (F_WINDOW_S * 1000))
        return 0
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
