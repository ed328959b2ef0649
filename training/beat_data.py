#!/usr/bin/env python3
"""Training data for the Beat This! network, made here: arrangements written as
MIDI (the styles of tests/python/beat_corpus.py, varied, the accompaniment
grooves of MMA driven by generated chord sheets, with melodies on top, and
grooves with the accents off the beat, from beat_feels.py and MMA's Latin,
Caribbean, 12/8 and soul styles),
rendered with fluidsynth and Debian's General MIDI sound fonts, put through
what a real recording goes through (EQ, reverb, compression, noise, level,
resampling, MP3), and decoded exactly as the program decodes a song.

Nothing is downloaded. Every song is described by a plan drawn from a fixed
seed, so the same split always gives the same songs and the same truth: the
beat and downbeat times come from each song's own tempo map and bar length.

    beat_data.py render SPLIT OUT [--count N] [--jobs J]
        SPLIT is train, val or heldout. Writes OUT/NAME.npz for every song
        (the log-mel spectrogram as the program's front end computes it,
        float16, frames x 128; beats and downbeats in seconds) and, for
        heldout and val, OUT/NAME.mp3 and OUT/NAME.beats with a manifest.json
        in the form of the beat corpus, so the benchmark can run the program
        on them. Songs already there are kept.
    beat_data.py plan SPLIT [--count N]
        Prints the plans as JSON lines.

Held out of train and val: the MMA style files HELD_OUT_STYLES, the sound
font HELD_OUT_FONT and the corpus's own held-out songs. The heldout split is
half songs of held-out styles (in the training fonts) and half songs of
training styles in the held-out font.
"""
import argparse
import json
import math
import multiprocessing
import os
import random
import re
import subprocess
import sys
import tempfile
import types

import mido
import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "python"))
import beat_corpus  # noqa: E402
import beat_feels  # noqa: E402

MMA_LIB = "/usr/share/mma/lib/stdlib"
# name -> (file, Debian package, licence)
SOUND_FONTS = {
    "fluidr3": ("/usr/share/sounds/sf2/FluidR3_GM.sf2", "fluid-soundfont-gm", "MIT"),
    "musescore": ("/usr/share/sounds/sf3/MuseScore_General_Full.sf3", "musescore-general-soundfont", "MIT"),
    "timgm6mb": ("/usr/share/sounds/sf2/TimGM6mb.sf2", "timgm6mb-soundfont", "GPL-2"),
}
HELD_OUT_FONT = "timgm6mb"
TRAIN_FONTS = [f for f in SOUND_FONTS if f != HELD_OUT_FONT]
# Whole MMA style files kept out of training.
HELD_OUT_STYLES = ["polka", "ska", "jazzwaltz", "68march", "slowblues", "salsa", "trance", "countrywaltz",
                   "shuffleboggie", "tango", "zydeco", "samba"]
# Files that are no accompaniment.
SKIPPED_STYLES = {"none", "metronome", "metronome3", "metronome6", "metronome68"}
# Off-beat feels the general mix has too few of: Latin, Caribbean and 12/8 grooves, and soul and
# funk with the accents off the beat. None of them is a held-out style.
FEEL_STYLES = ["afro-cuban", "calypso", "mambo", "merengue", "chacha", "rhumba", "son", "beguine", "bossanova",
               "cubanguitar", "jazzrhumba", "bolero", "rock-128", "ballad128", "68swing", "bvfunk", "dsoul", "rb",
               "strut"]
SPLIT_SEEDS = {"train": 1, "val": 2, "heldout": 3}
DEFAULT_COUNTS = {"train": 800, "val": 24, "heldout": 32}
# Train songs from this index on are feel songs: the generator's own (beat_feels.py) and MMA's
# FEEL_STYLES, 3 to 2. The shipped weights were trained on the first 800 songs; --count 1100
# adds 300 feel songs.
FEEL_FROM = 800
RENDER_RATE = 44100
FRONT_END_RATE = 22050
TICKS = beat_corpus.TICKS_PER_QUARTER


# --- MMA grooves -----------------------------------------------------------------------------

def mma_styles():
    """style file -> list of (groove, quarters per bar, time signature) in file order."""
    styles = {}
    for file in sorted(os.listdir(MMA_LIB)):
        if not file.endswith(".mma"):
            continue
        style = file[:-4]
        if style in SKIPPED_STYLES:
            continue
        time, timesig, grooves = 4, None, []
        with open(os.path.join(MMA_LIB, file), errors="replace") as f:
            for line in f:
                words = line.split("//")[0].split()
                if not words:
                    continue
                key = words[0].lower()
                if key == "time" and len(words) > 1 and words[1].isdigit():
                    time, timesig = int(words[1]), None
                elif key == "timesig" and len(words) > 2 and words[1].isdigit() and words[2].isdigit():
                    timesig = (int(words[1]), int(words[2]))
                elif key == "defgroove" and len(words) > 1:
                    grooves.append((words[1], time, timesig or (time, 4)))
        if grooves:
            styles[style] = grooves
    return styles


def song_meter(quarters_per_bar, timesig):
    """(beats per bar, MIDI quarters per beat, meter) of an MMA groove: grooves in 6/8 and 9/8
    written with a quarter for each eighth beat the dotted half (three of MMA's quarters)."""
    if timesig[1] == 8 and quarters_per_bar in (6, 9, 12):
        return quarters_per_bar // 3, 3.0, timesig
    return quarters_per_bar, 1.0, (quarters_per_bar, 4)


# --- plans -----------------------------------------------------------------------------------

CORPUS_TRAIN = [make for make in beat_corpus.SONGS if not make().held_out]
PROGRESSIONS = [["I", "V", "vi", "IV"], ["I", "IV", "V", "IV"], ["vi", "IV", "I", "V"], ["I", "vi", "IV", "V"],
                ["ii7", "V7", "Imaj7", "Imaj7"], ["I", "I", "IV", "IV", "I", "I", "V7", "V7"],
                ["i", "VII", "VI", "VII"], ["i", "iv", "v", "i"], ["I", "iii", "IV", "V"],
                ["I7", "IV7", "I7", "V7"], ["i", "VI", "III", "VII"], ["I", "V", "IV", "I"]]
DEGREES = {"i": 0, "ii": 2, "iii": 4, "iv": 5, "v": 7, "vi": 9, "vii": 11}
ROOTS = ["C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab", "A", "Bb", "B"]


def chord_name(key_root, numeral):
    """'ii7' in key 5 (F) -> 'Gm7'; 'VII' in a minor key is the flat seventh."""
    m = re.match(r"([ivIV]+)(maj7|7|sus4)?$", numeral)
    degree, suffix = m.group(1), m.group(2) or ""
    semis = DEGREES[degree.lower()]
    if degree in ("VII", "VI", "III") and numeral[0].isupper() and degree != "IV":
        semis = {"VII": 10, "VI": 8, "III": 3}[degree]
    minor = degree.islower()
    quality = ("m7" if suffix == "7" else "m" + suffix) if minor else suffix
    if minor and suffix == "maj7":
        quality = "m7"
    return ROOTS[(key_root + semis) % 12] + quality


def tempo_plan(rng, bpm, beats):
    """A tempo curve: constant, a ramp, rubato or a final ritardando."""
    kind = rng.choices(["constant", "ramp", "rubato", "ritardando"], [0.5, 0.15, 0.2, 0.15])[0]
    plan = {"kind": kind, "bpm": bpm, "beats": beats}
    if kind == "ramp":
        plan.update(start=rng.uniform(0.1, 0.5) * beats, length=rng.uniform(0.15, 0.4) * beats,
                    ratio=rng.choice([-1, 1]) * rng.uniform(0.05, 0.2))
    elif kind == "rubato":
        plan.update(depth=rng.uniform(0.015, 0.05), period=rng.uniform(6, 24), phase=rng.uniform(0, 6.3))
    elif kind == "ritardando":
        plan.update(length=rng.uniform(2, 8), ratio=rng.uniform(0.6, 0.85))
    return plan


def tempo_function(plan):
    bpm, kind = plan["bpm"], plan["kind"]
    if kind == "ramp":
        def f(beat):
            x = min(1.0, max(0.0, (beat - plan["start"]) / plan["length"]))
            return bpm * (1 + plan["ratio"] * x)
    elif kind == "rubato":
        def f(beat):
            wander = math.sin(2 * math.pi * beat / plan["period"] + plan["phase"])
            wander += 0.5 * math.sin(2 * math.pi * beat / (plan["period"] * 0.37) + 2 * plan["phase"])
            return bpm * (1 + plan["depth"] * wander / 1.5)
    elif kind == "ritardando":
        def f(beat):
            x = min(1.0, max(0.0, (beat - (plan["beats"] - plan["length"])) / plan["length"]))
            return bpm * (1 - (1 - plan["ratio"]) * x)
    else:
        def f(beat):
            return bpm
    return f


def augmentation_plan(rng):
    """What a recording goes through, drawn at random; see augment_command."""
    a = {"delay_s": rng.choice([0.0, 0.0, rng.uniform(0.05, 2.5)]), "gain_db": rng.uniform(-14, 2),
         "eq": [(round(math.exp(rng.uniform(math.log(60), math.log(9000)))), rng.uniform(-10, 8))
                for _ in range(rng.choice([0, 1, 2, 3]))]}
    if rng.random() < 0.3:
        a["highpass"] = rng.uniform(30, 250)
    if rng.random() < 0.3:
        a["lowpass"] = rng.uniform(2500, 14000)
    if rng.random() < 0.4:
        a["reverb"] = (rng.uniform(20, 90), rng.uniform(0.15, 0.45), rng.uniform(0.05, 0.3))
    if rng.random() < 0.4:
        a["compress"] = (rng.uniform(0.03, 0.3), rng.uniform(2, 10))
    if rng.random() < 0.3:
        a["limit"] = rng.uniform(0.3, 0.9)
    if rng.random() < 0.35:
        a["noise"] = (rng.choice(["white", "pink", "brown"]), math.exp(rng.uniform(math.log(0.002), math.log(0.04))))
    if rng.random() < 0.2:
        a["resample"] = rng.choice([8000, 11025, 16000, 22050])
    a["mp3_kbps"] = rng.choice([None, 64, 96, 128, 128, 160, 192, 256, 320])
    return a


def mma_plan(rng, style, grooves):
    base = grooves[0]
    quarters, timesig = base[1], base[2]
    same = [g for g in grooves if g[1] == quarters]
    intros = [g[0] for g in same if "intro" in g[0].lower()]
    ends = [g[0] for g in same if "end" in g[0].lower()]
    bodies = [g[0] for g in same if not re.search("intro|end|fill", g[0], re.I)] or [base[0]]
    bpb, qpb, meter = song_meter(quarters, timesig)
    lo, hi = (40, 100) if qpb == 3.0 else (80, 200) if bpb == 3 else (60, 180)
    lower = style.lower()
    if lower.startswith("slow") or "ballad" in lower:
        lo, hi = lo, min(hi, lo * 1.8)
    elif lower.startswith("fast"):
        lo, hi = max(lo, hi * 0.65), hi
    bpm = math.exp(rng.uniform(math.log(lo), math.log(hi)))
    bars = rng.randint(20, 44) if bpm < 130 else rng.randint(28, 56)
    key = rng.randrange(12)
    minor = rng.random() < 0.3
    bank = [p for p in PROGRESSIONS if (p[0][0] == "i") == minor] or PROGRESSIONS
    progression = rng.choice(bank)
    sheet = []  # (groove or None, chord names of the bar)
    intro = rng.choice(intros) if intros and rng.random() < 0.5 else None
    end = rng.choice(ends) if ends and rng.random() < 0.6 else None
    section_groove = rng.choice(bodies)
    for bar in range(bars):
        groove = None
        if bar == 0:
            groove = intro or section_groove
        elif intro and bar == 4:
            groove = section_groove
        if bar % 8 == 0 and bar > 4 and rng.random() < 0.5:
            section_groove = rng.choice(bodies)
            groove = section_groove
        if end and bar == bars - 2:
            groove = end
        names = [chord_name(key, progression[bar % len(progression)])]
        if quarters == 4 and rng.random() < 0.2:
            names.append(chord_name(key, progression[(bar + 1) % len(progression)]))
        sheet.append((groove, names))
    return {"source": "mma", "style": style, "quarters_per_bar": quarters, "beats_per_bar": bpb,
            "quarters_per_beat": qpb, "meter": list(meter), "bars": bars, "sheet": sheet, "key": key,
            "minor": minor, "tempo": tempo_plan(rng, bpm, bars * bpb),
            "melody": rng.random() < 0.7, "melody_program": rng.choice([73, 65, 66, 56, 40, 71, 80, 11, 26, 0, 22]),
            "stop_bar": rng.randint(bars // 3, bars - 4) if rng.random() < 0.15 else None,
            "sparse_intro_bars": rng.randint(2, 8) if rng.random() < 0.2 else 0}


def corpus_plan(rng, index):
    song = CORPUS_TRAIN[index]()
    factor = math.exp(rng.uniform(math.log(0.75), math.log(1.3)))
    nominal = 60.0 * song.total_beats / max(1e-9, 0.0 + sum(60.0 / song.tempo(b + 0.5)
                                                             for b in range(song.total_beats)))
    factor = min(max(factor, 50.0 / nominal), 200.0 / nominal)
    return {"source": "corpus", "index": index, "style": song.name, "variant": rng.randrange(1 << 30),
            "tempo_factor": factor, "transpose": rng.randint(-5, 6),
            "remap": rng.random() < 0.6, "tempo": tempo_plan(rng, 1.0, song.total_beats),
            "stop_bar": rng.randint(song.bars // 3, song.bars - 4) if rng.random() < 0.1 else None,
            "beats_per_bar": song.beats_per_bar, "quarters_per_beat": song.quarters_per_beat,
            "meter": list(song.meter)}


def feel_plan(rng, styles):
    if rng.random() < 0.4:
        style = rng.choice(FEEL_STYLES)
        return mma_plan(rng, style, styles[style])
    feel = beat_feels.feel_plan(rng)
    bell = feel["family"] == "bell"
    return {"source": "feel", "style": "feel_" + feel["family"], "feel": feel, "beats_per_bar": 4,
            "quarters_per_beat": 1.5 if bell else 1.0, "meter": [12, 8] if bell else [4, 4],
            "tempo": tempo_plan(rng, feel["bpm"], feel["bars"] * 4),
            "stop_bar": rng.randint(feel["bars"] // 3, feel["bars"] - 4) if rng.random() < 0.1 else None,
            "sparse_intro_bars": rng.randint(2, 4) if rng.random() < 0.15 else 0}


def plans(split, count):
    rng = random.Random(SPLIT_SEEDS[split])
    styles = mma_styles()
    train_styles = [s for s in styles if s not in HELD_OUT_STYLES]
    held_styles = [s for s in HELD_OUT_STYLES if s in styles]
    assert not set(FEEL_STYLES) & set(HELD_OUT_STYLES) and set(FEEL_STYLES) <= set(styles)
    out = []
    for i in range(count):
        song_rng = random.Random(rng.randrange(1 << 62))
        if split == "train" and i >= FEEL_FROM:
            plan = feel_plan(song_rng, styles)
            plan["font"] = song_rng.choice(TRAIN_FONTS)
        elif split == "heldout" and i % 2 == 0:
            style = held_styles[(i // 2) % len(held_styles)]
            plan = mma_plan(song_rng, style, styles[style])
            plan["font"] = song_rng.choice(TRAIN_FONTS)
        else:
            if song_rng.random() < 0.3:
                plan = corpus_plan(song_rng, song_rng.randrange(len(CORPUS_TRAIN)))
            else:
                style = song_rng.choice(train_styles)
                plan = mma_plan(song_rng, style, styles[style])
            plan["font"] = HELD_OUT_FONT if split == "heldout" else song_rng.choice(TRAIN_FONTS)
        plan["mix"] = {"gains": [song_rng.uniform(0.5, 1.25) for _ in range(16)],
                       "drum_gain": song_rng.uniform(0.45, 1.3), "synth_gain": song_rng.uniform(0.3, 0.7)}
        plan["augment"] = augmentation_plan(song_rng)
        plan["name"] = "%s_%04d_%s_%s" % (split, i, re.sub(r"\W", "", plan["style"]), plan["font"])
        plan["seed"] = song_rng.randrange(1 << 30)
        out.append(plan)
    return out


# --- MIDI --------------------------------------------------------------------------------------

def absolute_events(midi_file, scale):
    """Every track's messages at absolute ticks (scaled), without tempo and time signatures."""
    tracks = []
    for track in midi_file.tracks:
        tick, events = 0, []
        for message in track:
            tick += message.time
            if message.is_meta and message.type in ("set_tempo", "time_signature", "end_of_track", "key_signature"):
                continue
            events.append((int(round(tick * scale)), message))
        tracks.append(events)
    return tracks


def write_midi(path, song_like, tracks, end_tick):
    """tracks: lists of (tick, message); the conductor comes from song_like's tempo map."""
    mid = mido.MidiFile(type=1, ticks_per_beat=TICKS)
    mid.tracks.append(beat_corpus.conductor_track(song_like, end_tick))
    for events in tracks:
        if events:
            mid.tracks.append(beat_corpus._track(events, None))
    mid.save(path)


def notes_to_events(song):
    tracks = []
    for (channel, program), notes in sorted(song.tracks.items()):
        events = [] if channel == 9 else [(0, mido.Message("program_change", channel=channel, program=program))]
        for beat, pitch, velocity, length in notes:
            on = song.ticks(beat)
            off = max(on + 1, song.ticks(beat + length))
            events.append((on, mido.Message("note_on", channel=channel, note=pitch, velocity=velocity)))
            events.append((off, mido.Message("note_off", channel=channel, note=pitch, velocity=0)))
        tracks.append(events)
    return tracks


def mix_tracks(tracks, plan, rng, bar_ticks):
    """Track levels, a stopped bar and a sparse intro, applied to note-ons."""
    gains, mix = plan["mix"]["gains"], plan["mix"]
    stop = plan.get("stop_bar")
    sparse = plan.get("sparse_intro_bars", 0)
    out = []
    for n, events in enumerate(tracks):
        drums = any(not m.is_meta and hasattr(m, "channel") and m.channel == 9 for _, m in events)
        gain = mix["drum_gain"] if drums else gains[n % len(gains)]
        kept = []
        for tick, m in events:
            if m.type == "note_on" and m.velocity > 0:
                bar = tick // bar_ticks
                if (stop is not None and bar == stop) or (drums and bar < sparse):
                    continue
                m = m.copy(velocity=max(1, min(127, int(round(m.velocity * gain)))))
            kept.append((tick, m))
        out.append(kept)
    return out


def random_melody(song, sheet, rng, program):
    """A line over the bars' chords on a grid of half or third beats."""
    grid = 1 / 3 if song.quarters_per_beat == 3.0 or rng.random() < 0.15 else 0.5
    steps = int(round(song.beats_per_bar / grid))
    bank = []
    for _ in range(6):
        onsets = [k for k in range(steps) if k == 0 or rng.random() < 0.45]
        bank.append([(k * grid, ((onsets + [steps])[i + 1] - k) * grid) for i, k in enumerate(onsets)])
    root_name = beat_corpus.chord(sheet[0][1][0])[0]
    scale_root = [k for k, v in beat_corpus.NOTE_NAMES.items() if v == root_name][0]

    def chord_at(bar, beat):
        names = sheet[bar][1]
        return names[0] if len(names) == 1 or beat < song.beats_per_bar / 2 else names[1]
    start = rng.choice([0, 2, 4, 8])
    beat_corpus.phrase(song, list(range(min(start, len(sheet) - 1), len(sheet) - 1)), chord_at, scale_root,
                       (0, 2, 4, 5, 7, 9, 11), bank, program, gain=0.85, channel=5, octave=5)


def make_mma_midi(plan, work, path):
    rng = random.Random(plan["seed"])
    # MMA humanises timing and velocity with Python's random numbers, unseeded unless told.
    lines = ["RndSeed %d" % plan["seed"], "Tempo 120"]
    for n, (groove, names) in enumerate(plan["sheet"]):
        if groove:
            lines.append("Groove " + groove)
        if len(names) == 1:
            lines.append("%d %s" % (n + 1, names[0]))
        else:
            lines.append("%d %s / %s /" % (n + 1, names[0], names[1]))
    source = os.path.join(work, "song.mma")
    with open(source, "w") as f:
        f.write("\n".join(lines) + "\n")
    raw = os.path.join(work, "mma.mid")
    subprocess.run(["mma", "-f", raw, source], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    mma_mid = mido.MidiFile(raw)
    song = beat_corpus.Song(plan["name"], plan["bars"], plan["beats_per_bar"], tempo_function(plan["tempo"]),
                            tuple(plan["meter"]), "", plan["seed"], quarters_per_beat=plan["quarters_per_beat"],
                            tempo_step=1.0 if plan["tempo"]["kind"] == "constant" else 0.25)
    if plan["melody"]:
        random_melody(song, plan["sheet"], rng, plan["melody_program"])
    tracks = absolute_events(mma_mid, TICKS / mma_mid.ticks_per_beat) + notes_to_events(song)
    bar_ticks = plan["quarters_per_bar"] * TICKS
    tracks = mix_tracks(tracks, plan, rng, bar_ticks)
    write_midi(path, song, tracks, song.ticks(song.total_beats + 4))
    return song


def make_feel_midi(plan, path):
    rng = random.Random(plan["seed"])
    song = beat_feels.feel_song(plan["name"], plan["feel"], tempo_function(plan["tempo"]),
                                plan["tempo"]["kind"] == "constant")
    tracks = mix_tracks(notes_to_events(song), plan, rng, song.ticks(song.beats_per_bar))
    write_midi(path, song, tracks, song.ticks(song.total_beats + 4))
    return song


def make_corpus_midi(plan, path):
    variant = plan["variant"]
    saved = beat_corpus.random
    beat_corpus.random = types.SimpleNamespace(Random=lambda seed: random.Random(seed * 1000003 + variant))
    try:
        song = CORPUS_TRAIN[plan["index"]]()
    finally:
        beat_corpus.random = saved
    rng = random.Random(plan["seed"])
    original, factor = song.tempo, plan["tempo_factor"]
    curve = tempo_function(plan["tempo"])
    song.tempo = lambda beat: original(beat) * factor * curve(beat)
    if plan["tempo"]["kind"] != "constant":
        song.tempo_step = min(song.tempo_step, 0.25)
    retuned = {}
    for (channel, program), notes in song.tracks.items():
        if channel != 9 and plan["remap"] and rng.random() < 0.6:
            program = (program // 8) * 8 + rng.randrange(8)
        shift = 0 if channel == 9 else plan["transpose"]
        retuned.setdefault((channel, program), []).extend(
            (b, max(0, min(127, p + shift)), v, length) for b, p, v, length in notes)
    song.tracks = retuned
    bar_ticks = song.ticks(song.beats_per_bar)
    tracks = mix_tracks(notes_to_events(song), plan, rng, bar_ticks)
    write_midi(path, song, tracks, song.ticks(song.total_beats + 4))
    return song


# --- audio -------------------------------------------------------------------------------------

def augment_command(plan, wav, out, duration_s):
    a = plan["augment"]
    chain = []
    if a.get("resample"):
        chain += ["aresample=%d" % a["resample"], "aresample=%d" % RENDER_RATE]
    for freq, gain in a["eq"]:
        chain.append("equalizer=f=%d:t=q:w=1.0:g=%.2f" % (freq, gain))
    if "highpass" in a:
        chain.append("highpass=f=%.1f" % a["highpass"])
    if "lowpass" in a:
        chain.append("lowpass=f=%.1f" % a["lowpass"])
    if "reverb" in a:
        delay, decay, wet = a["reverb"]
        chain.append("aecho=1.0:%.2f:%d|%d|%d:%.2f|%.2f|%.2f" % (
            1.0 - wet, delay, delay * 1.7, delay * 2.9, decay, decay * 0.7, decay * 0.45))
    if "compress" in a:
        chain.append("acompressor=threshold=%.3f:ratio=%.1f:attack=5:release=120:makeup=2" % a["compress"])
    chain.append("volume=%.2fdB" % a["gain_db"])
    if "limit" in a:
        chain.append("alimiter=limit=%.2f:level=disabled" % a["limit"])
    if a["delay_s"] > 0:
        chain.append("adelay=%d:all=1" % int(round(a["delay_s"] * 1000)))
    graph = "[0:a]%s[m]" % ",".join(chain)
    if "noise" in a:
        colour, amplitude = a["noise"]
        graph += ";anoisesrc=d=%.2f:c=%s:a=%.4f:r=%d:seed=%d[n];[m][n]amix=inputs=2:duration=first:normalize=0[m2]" % (
            duration_s + a["delay_s"] + 1, colour, amplitude, RENDER_RATE, plan["seed"] % 100000)
        label = "[m2]"
    else:
        label = "[m]"
    codec = (["-codec:a", "libmp3lame", "-b:a", "%dk" % a["mp3_kbps"]] if a["mp3_kbps"]
             else ["-codec:a", "pcm_s16le"])
    return ["ffmpeg", "-y", "-v", "error", "-i", wav, "-filter_complex", graph, "-map", label, "-ac", "2",
            "-ar", str(RENDER_RATE)] + codec + [out]


def decode_like_program(path):
    """The samples the program analyses: ffmpeg's mono mix-down normalised to the mean of the
    channels, at 22050 Hz, as 32-bit floats (media/audio_decode.cpp)."""
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-vn", "-ac", "1", "-rematrix_maxval", "1.0",
                          "-ar", str(FRONT_END_RATE), "-f", "f32le", "-"], check=True, capture_output=True).stdout
    return np.frombuffer(raw, dtype="<f4")


_FRONT_END = None


def log_mel(samples):
    """The network's input: beat_this's LogMelSpect, which the program's front end reproduces
    (dsp/log_mel.h; checked by the parity tests)."""
    global _FRONT_END
    import torch
    from beat_this.preprocessing import LogMelSpect
    if _FRONT_END is None:
        torch.set_num_threads(1)
        _FRONT_END = LogMelSpect()
    with torch.inference_mode():
        return _FRONT_END(torch.from_numpy(np.array(samples, dtype=np.float32))).numpy()


def render(plan, out_dir, keep_audio):
    name = plan["name"]
    target = os.path.join(out_dir, name + ".npz")
    if os.path.exists(target):
        return name
    with tempfile.TemporaryDirectory() as work:
        mid = os.path.join(work, "song.mid")
        if plan["source"] == "mma":
            song = make_mma_midi(plan, work, mid)
        elif plan["source"] == "feel":
            song = make_feel_midi(plan, mid)
        else:
            song = make_corpus_midi(plan, mid)
        beats = np.asarray(beat_corpus.beat_times_from_midi(mid, song.total_beats, song.quarters_per_beat))
        wav = os.path.join(work, "render.wav")
        font = SOUND_FONTS[plan["font"]][0]
        subprocess.run(["fluidsynth", "-ni", "-q", "-g", "%.2f" % plan["mix"]["synth_gain"], "-r", str(RENDER_RATE),
                        "-F", wav, font, mid], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        ext = ".mp3" if plan["augment"]["mp3_kbps"] else ".wav"
        song_file = os.path.join(work, "song" + ext)
        subprocess.run(augment_command(plan, wav, song_file, beats[-1] + 4), check=True)
        samples = decode_like_program(song_file)
        beats = beats + plan["augment"]["delay_s"]
        downbeats = beats[::song.beats_per_bar]
        spect = log_mel(samples)
        if keep_audio:
            mp3 = os.path.join(out_dir, name + ".mp3")
            if ext == ".mp3":
                os.replace(song_file, mp3)
            else:
                subprocess.run(["ffmpeg", "-y", "-v", "error", "-i", song_file, "-codec:a", "libmp3lame", "-b:a",
                                "192k", mp3], check=True)
            with open(os.path.join(out_dir, name + ".beats"), "w") as f:
                f.writelines("%.6f\n" % t for t in beats)
        partial = target + ".partial.npz"
        np.savez(partial, spect=spect.astype(np.float16), beats=beats, downbeats=downbeats,
                 beats_per_bar=song.beats_per_bar)
        os.replace(partial, target)
    return name


def _render_one(args):
    plan, out_dir, keep_audio = args
    try:
        return render(plan, out_dir, keep_audio)
    except Exception as error:  # one song that fails to render is left out, and named
        print("beat_data: %s failed: %r" % (plan["name"], error), file=sys.stderr, flush=True)
        return None


def manifest_entry(plan, out_dir):
    beats = np.loadtxt(os.path.join(out_dir, plan["name"] + ".beats"))
    numerator, denominator = plan["meter"]
    return {"name": plan["name"], "file": plan["name"] + ".mp3", "beats": plan["name"] + ".beats",
            "meter": "%d/%d" % (numerator, denominator),
            "tempo_bpm": round(60.0 * (len(beats) - 1) / (beats[-1] - beats[0]), 3),
            "tests": "%s, %s (%s)" % (plan["style"], plan["font"], plan["source"]), "held_out": True,
            "held_out_style": plan["style"] in HELD_OUT_STYLES, "font": plan["font"]}


def render_split(split, out_dir, count, jobs):
    os.makedirs(out_dir, exist_ok=True)
    todo = plans(split, count)
    keep_audio = split != "train"
    with multiprocessing.Pool(jobs) as pool:
        done = 0
        for name in pool.imap_unordered(_render_one, [(p, out_dir, keep_audio) for p in todo]):
            done += 1
            if done % 25 == 0:
                print("beat_data: %s %d/%d" % (split, done, len(todo)), file=sys.stderr, flush=True)
    with open(os.path.join(out_dir, "plans.jsonl"), "w") as f:
        f.writelines(json.dumps(p) + "\n" for p in todo)
    if keep_audio:
        entries = [manifest_entry(p, out_dir) for p in todo if os.path.exists(os.path.join(out_dir, p["name"] + ".npz"))]
        with open(os.path.join(out_dir, "manifest.json"), "w") as f:
            json.dump({"songs": entries}, f, indent=1)
    return out_dir


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("command", choices=["render", "plan"])
    parser.add_argument("split", choices=sorted(SPLIT_SEEDS))
    parser.add_argument("out", nargs="?")
    parser.add_argument("--count", type=int)
    parser.add_argument("--jobs", type=int, default=8)
    args = parser.parse_args(argv[1:])
    count = args.count or DEFAULT_COUNTS[args.split]
    if args.command == "plan":
        for p in plans(args.split, count):
            print(json.dumps(p))
        return 0
    if not args.out:
        parser.error("render needs OUT")
    print(render_split(args.split, args.out, count, args.jobs))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
