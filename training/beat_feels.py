"""Arrangements whose accents fall away from the beat, for the beat tracker's
training data: grooves where the loudest, most regular pulse is not the beat.

Four families, each drawn at random from a seed (patterns, tempo, instruments,
form), so no two songs share a groove:

    syncopated   a pulse of 3 + 3 + 2 sixteenths over the half bar (snare, rim,
                 clap or bass), the kick on the beats or only on some of them
    offbeat      the chords on the off-beat eighths (skank, upstroke, organ
                 bubble), the drums one-drop, rockers, steppers or a fast
                 backbeat
    bell         12/8 with a bell line of seven or five strokes, a shaker on
                 every pulse and a drum or conga playing two against three
    vamp         one or two chords, a syncopated sixteenth guitar, a bass that
                 enters off the beat, open hi-hats on the "and"s and a kick
                 that leaves most beats empty

Every song is a beat_corpus.Song, so its beat times come from the MIDI tempo
map like every other song of the data.
"""
import math
import random

import beat_corpus
from beat_corpus import Song

FAMILIES = ["syncopated", "offbeat", "bell", "vamp"]
# Beat tempo range (BPM) of each family: the quarter note in 4/4, the dotted quarter in 12/8.
TEMPO = {"syncopated": (78, 125), "offbeat": (62, 190), "bell": (48, 120), "vamp": (92, 135)}


def steps(length, hits, mark="x"):
    """A step string of `length` with `mark` at the positions in `hits`."""
    return "".join(mark if i in hits else "." for i in range(length))


def accented(length, hits, accents):
    return "".join("X" if i in accents else "x" if i in hits else "." for i in range(length))


def syncopated_half_bar(rng):
    """Hit positions (sixteenths, 0..7) of a half bar around the 3 + 3 + 2 figure."""
    base = rng.choice([{0, 3, 6}, {3, 6}, {3, 7}, {2, 3, 6}, {3, 5, 6}, {0, 3, 5}, {3, 6, 7}, {1, 3, 6}])
    if rng.random() < 0.25:
        base = base | {rng.randrange(8)}
    return base


def chord_hits_at(positions, length):
    return [(p, length) for p in positions]


def section_plan(rng, bars):
    """(first bar, bars, intensity, drums on, melody) of an intro, a body with a break and an end."""
    intro = rng.choice([0, 2, 4, 4, 8])
    out = [(0, intro, 0.5, rng.random() < 0.4, False)] if intro else []
    bar = intro
    while bar < bars:
        length = min(bars - bar, rng.choice([8, 8, 16]))
        out.append((bar, length, rng.uniform(0.75, 1.0), True, rng.random() < 0.7))
        bar += length
        if bar < bars - 4 and rng.random() < 0.3:
            brk = rng.choice([2, 4])
            out.append((bar, brk, 0.6, rng.random() < 0.3, False))
            bar += brk
    return out


def progression(rng, key, minor):
    roots = beat_corpus.NOTE_NAMES
    names = [k for k, v in sorted(roots.items(), key=lambda kv: kv[1])]

    def name(semis, quality):
        return names[(key + semis) % 12] + quality
    if minor:
        bank = [[(0, "m"), (8, ""), (3, ""), (10, "")], [(0, "m"), (5, "m"), (7, "m"), (0, "m")],
                [(0, "m7"), (5, "m7")], [(0, "m"), (10, ""), (8, ""), (10, "")], [(0, "m7")]]
    else:
        bank = [[(0, ""), (5, ""), (7, ""), (5, "")], [(0, ""), (7, ""), (9, "m"), (5, "")],
                [(2, "m7"), (7, "7")], [(0, ""), (5, "")], [(0, "7")], [(0, ""), (0, ""), (7, "7"), (7, "7")]]
    return [name(s, q) for s, q in rng.choice(bank)]


def melody_over(song, rng, bars, chords_of_bar, key, minor, program, triple):
    grid = 1 / 3 if triple else 0.5
    count = int(round(song.beats_per_bar / grid))
    bank = []
    for _ in range(5):
        onsets = [k for k in range(count) if (k == 0 and rng.random() < 0.6) or rng.random() < 0.4] or [1]
        bank.append([(k * grid, ((onsets + [count])[i + 1] - k) * grid) for i, k in enumerate(onsets)])
    scale = (0, 2, 3, 5, 7, 8, 10) if minor else (0, 2, 4, 5, 7, 9, 11)
    root = [k for k, v in beat_corpus.NOTE_NAMES.items() if v == key][0]
    beat_corpus.phrase(song, bars, lambda bar, beat: chords_of_bar(bar), root, scale, bank, program, gain=0.85,
                       channel=5, octave=5)


def syncopated(song, rng, chords, sections):
    half = syncopated_half_bar(rng)
    second = half if rng.random() < 0.6 else syncopated_half_bar(rng)
    figure = half | {p + 8 for p in second}
    snare_key = rng.choice(["S", "R", "C", "R"])
    kick = rng.choice([{0, 4, 8, 12}, {0, 4, 8, 12}, {0, 8}, {0, 6, 8}, {0, 3, 8, 11}, {0, 4, 8, 12, 14}])
    hats = rng.choice(["x.x.x.x.x.x.x.x.", "xxxxxxxxxxxxxxxx", "..x...x...x...x.", "", "xoxoxoxoxoxoxoxo"])
    extra = rng.choice(["", "c", "q", "T", "W"])
    bass_on = sorted(rng.choice([{0, 3, 6, 8, 11, 14}, {0, 3, 8, 11}, {0, 6, 8, 14}, {0, 3, 6}, {0, 8, 11}]))
    chord_on = sorted(rng.choice([figure, {3, 6, 11, 14}, {2, 6, 10, 14}, {0, 6, 8, 14}]))
    bass_program = rng.choice([33, 38, 39, 34, 87])
    chord_program = rng.choice([81, 4, 5, 62, 89, 24, 16, 11])
    for start, length, gain, drums, _ in sections:
        for bar in range(start, start + length):
            name = chords[bar % len(chords)]
            if drums:
                pattern = {snare_key: accented(16, figure, {3, 11} & figure)}
                pattern["K"] = steps(16, kick)
                if hats:
                    pattern["H"] = hats
                if extra:
                    pattern[extra] = steps(16, {p for p in range(16) if p % 4 in (2, 3)} if extra in "cq"
                                           else {2, 6, 10, 14})
                song.drums(bar, pattern, gain)
            song.bass(bar, name, [(p / 4, 0, 0.6) for p in bass_on], program=bass_program, gain=gain)
            song.chords(bar, name, chord_hits_at([p / 4 for p in chord_on], 0.2), program=chord_program,
                        gain=0.7 * gain)


def offbeat(song, rng, chords, sections, bpm):
    kind = rng.choice(["one_drop", "rockers", "steppers"] + (["backbeat", "backbeat"] if bpm > 115 else []))
    kick = {"one_drop": {8}, "rockers": {0, 8}, "steppers": {0, 4, 8, 12}, "backbeat": {0, 8}}[kind]
    snare = {"one_drop": {8}, "rockers": {4, 12}, "steppers": {8}, "backbeat": {4, 12}}[kind]
    snare_key = "R" if kind == "one_drop" or rng.random() < 0.4 else "S"
    hats = rng.choice(["x.x.x.x.x.x.x.x.", "..x...x...x...x.", "x.xxx.xxx.xxx.xx", "..o...o...o...o."])
    skank = sorted(rng.choice([{2, 6, 10, 14}, {2, 6, 10, 14}, {2, 3, 6, 7, 10, 11, 14, 15}, {6, 14}]))
    bubble = rng.random() < 0.4
    horns = rng.random() < 0.35
    skank_program = rng.choice([27, 28, 16, 4, 0, 25, 17])
    bass_program, horn_program = rng.choice([33, 34, 32]), rng.choice([61, 56, 65])
    bass_hits = rng.choice([[(0, 0, 0.9), (1.5, 7, 0.4), (2, 12, 0.4), (3, 10, 0.9)],
                            [(k, i, 0.8) for k, i in zip(range(4), (0, 4, 7, 9))],
                            [(0.5, 0, 0.4), (1, 7, 0.4), (2.5, 0, 0.4), (3, 5, 0.8)],
                            [(0, 0, 0.3), (0.75, 0, 0.3), (1.5, 7, 0.4), (2.5, 12, 0.4), (3.5, 10, 0.3)]])
    for start, length, gain, drums, _ in sections:
        for bar in range(start, start + length):
            name = chords[bar % len(chords)]
            if drums:
                pattern = {"K": steps(16, kick), snare_key: accented(16, snare, snare), "H": hats}
                song.drums(bar, pattern, gain)
            song.bass(bar, name, bass_hits, program=bass_program, gain=gain)
            song.chords(bar, name, chord_hits_at([p / 4 for p in skank], 0.18), program=skank_program, gain=0.95 * gain)
            if bubble:
                song.chords(bar, name, [(k + 0.25, 0.15) for k in range(4)] + [(k + 0.75, 0.15) for k in range(4)],
                            program=16, gain=0.45 * gain, channel=4, octave=3)
            if horns and drums:
                song.chords(bar, name, [(1.5, 0.3), (3.5, 0.3)], program=horn_program, gain=0.6 * gain,
                            channel=6, octave=4)


BELLS = ["x.x.xx.x.x.x", "x.x.x.xx.x.x", "x.xx.x.x.xx.", "x..x..x...x.", "x.x..x.x..x."]


def bell(song, rng, chords, sections):
    pattern = rng.choice(BELLS)
    shift = rng.randrange(12) if rng.random() < 0.35 else 0
    pattern = pattern[shift:] + pattern[:shift]
    bell_key = rng.choice(["W", "B", "T"])
    duple = rng.choice(["x.x.x.x.x.x.", "x.....x.....", "..x...x...x."])
    low = rng.choice(["x.....x.....", "x..x..x..x..", "x.....x..x..", "...x.....x.."])
    bass_on = rng.choice([(0, 5, 6, 9), (0, 3, 6, 9), (0, 4, 8), (2, 5, 8, 11)])
    chord_program = rng.choice([24, 12, 13, 108, 4])
    comp = [(p / 3, 0.3) for p in (2, 5, 8, 11)] if rng.random() < 0.5 else [(0, 4)]
    for start, length, gain, drums, _ in sections:
        for bar in range(start, start + length):
            name = chords[bar % len(chords)]
            parts = {bell_key: pattern.replace("x", "X", 1) if pattern[0] == "x" else pattern}
            if drums:
                parts.update({"z": "xoo" * 4, "c": duple, "q": steps(12, {p for p in range(12) if p % 6 == 4}),
                              "K": low})
            song.drums(bar, parts, gain)
            song.bass(bar, name, [(p / 3, 0, 0.5) for p in bass_on], program=33, gain=gain)
            song.chords(bar, name, comp, program=chord_program, gain=0.6 * gain)


def vamp(song, rng, chords, sections):
    guitar = sorted({p for p in range(16) if rng.random() < 0.55} | {rng.choice([1, 3, 5, 7])})
    bass_on = sorted(rng.choice([{2, 5, 7, 10, 13}, {3, 6, 10, 14}, {1, 6, 9, 14}, {2, 7, 10, 15}]))
    kick = rng.choice([{0}, {0, 10}, {0, 6, 10}, {3, 8}, {0, 7}])
    snare = rng.choice([{4, 12}, {12}, {7, 12}, set()])
    bass_program, guitar_program, horn_program = rng.choice([33, 34]), rng.choice([27, 28]), rng.choice([61, 56, 16])
    horns = rng.random() < 0.5
    for start, length, gain, drums, _ in sections:
        for bar in range(start, start + length):
            name = chords[bar % len(chords)]
            if drums:
                pattern = {"K": steps(16, kick), "O": "..x...x...x...x.", "H": "x.o.x.o.x.o.x.o.",
                           "z": "xoxoxoxoxoxoxoxo"}
                if snare:
                    pattern["S"] = steps(16, snare)
                pattern["c"] = steps(16, {3, 6, 11, 14})
                song.drums(bar, pattern, gain)
            song.bass(bar, name, [(p / 4, (0, 7, 10, 12, 5)[n % 5], 0.2) for n, p in enumerate(bass_on)],
                      program=bass_program, gain=gain)
            song.chords(bar, name, [(p / 4, 0.12) for p in guitar], program=guitar_program, gain=0.6 * gain,
                        octave=5)
            if horns and drums:
                song.chords(bar, name, [(1.5, 0.4), (3.5, 0.4)], program=horn_program, gain=0.5 * gain,
                            channel=6)


def feel_song(name, plan, tempo, steady):
    """The Song of a feel plan (feel_plan()); `tempo(beat)` its tempo, `steady` when that is constant."""
    rng = random.Random(plan["seed"])
    family = plan["family"]
    triple = family == "bell"
    song = Song(name, plan["bars"], 4, tempo, (12, 8) if triple else (4, 4), family, plan["seed"],
                quarters_per_beat=1.5 if triple else 1.0, tempo_step=1.0 if steady else 0.25)
    chords = progression(rng, plan["key"], plan["minor"])
    sections = section_plan(rng, plan["bars"])
    if family == "syncopated":
        syncopated(song, rng, chords, sections)
    elif family == "offbeat":
        offbeat(song, rng, chords, sections, plan["bpm"])
    elif family == "bell":
        bell(song, rng, chords, sections)
    else:
        vamp(song, rng, chords, sections)
    sung = [bar for start, length, _, _, sing in sections if sing for bar in range(start, start + length)]
    if sung and plan["melody"]:
        melody_over(song, rng, sung, lambda bar: chords[bar % len(chords)], plan["key"], plan["minor"],
                    plan["melody_program"], triple)
    return song


def feel_plan(rng):
    family = rng.choice(FAMILIES)
    lo, hi = TEMPO[family]
    bpm = math.exp(rng.uniform(math.log(lo), math.log(hi)))
    bars = rng.randint(24, 40) if bpm < 110 else rng.randint(32, 52)
    return {"family": family, "bpm": bpm, "bars": bars, "key": rng.randrange(12), "minor": rng.random() < 0.45,
            "melody": rng.random() < 0.6, "melody_program": rng.choice([73, 65, 66, 56, 80, 11, 22, 61, 0]),
            "seed": rng.randrange(1 << 30)}
