#!/usr/bin/env python3
"""A beat-tracking corpus made here: arrangements written as MIDI, rendered with
fluidsynth and the General MIDI sound font, encoded to MP3 with ffmpeg.

    beat_corpus.py render [CACHE_ROOT]   renders what is missing, prints the corpus folder
    beat_corpus.py list                  names, meters, tempi and what each song tests
    beat_corpus.py excerpt NAME SECONDS OUT
                                         the first SECONDS of song NAME as OUT.mp3 (96 kb/s)
                                         and its beats up to there as OUT.beats

Nothing is downloaded. Every song is written by the functions below from a
fixed seed, so the MIDI files, and therefore the exact beat times, are the
same on every run. The beat times come from each file's tempo map: the time of
every beat (the quarter note in x/4, the dotted quarter in 6/8 and 12/8) from
the first one to the end of the music.

The corpus folder is CACHE_ROOT/<hash>, the hash taken over this file, the
sound font and the fluidsynth and ffmpeg versions: a change to any of them
renders a new corpus. CACHE_ROOT defaults to ~/.cache/kestrun-beat-corpus.
Each song leaves NAME.mid, NAME.mp3 and NAME.beats (one time a line, seconds);
manifest.json lists the songs.

Songs marked held out are for checking a tracker after it was tuned on the
others: their results are reported separately.
"""
import hashlib
import json
import math
import os
import random
import shutil
import subprocess
import sys
import tempfile

import mido

SOUND_FONT = "/usr/share/sounds/sf2/FluidR3_GM.sf2"
TICKS_PER_QUARTER = 480
SAMPLE_RATE = 44100

# General MIDI drum keys (channel 10).
KICK, SIDE_STICK, SNARE, CLAP = 36, 37, 38, 39
CLOSED_HAT, PEDAL_HAT, OPEN_HAT = 42, 44, 46
CRASH, RIDE, RIDE_BELL, TAMBOURINE, COWBELL = 49, 51, 53, 54, 56
LOW_TOM, MID_TOM, HIGH_TOM = 45, 47, 50
HIGH_CONGA, LOW_CONGA, SHAKER = 63, 64, 70
HIGH_WOOD_BLOCK, LOW_WOOD_BLOCK = 76, 77

DRUM_KEYS = {"K": KICK, "R": SIDE_STICK, "S": SNARE, "C": CLAP, "H": CLOSED_HAT, "P": PEDAL_HAT,
             "O": OPEN_HAT, "Y": CRASH, "D": RIDE, "B": RIDE_BELL, "T": TAMBOURINE, "W": COWBELL,
             "l": LOW_TOM, "m": MID_TOM, "h": HIGH_TOM, "c": HIGH_CONGA, "q": LOW_CONGA, "z": SHAKER}
# Velocity of a step: accent, normal, soft, ghost.
STEP_VELOCITY = {"X": 118, "x": 96, "o": 70, "g": 38}

CHORD_SHAPES = {"": (0, 4, 7), "m": (0, 3, 7), "7": (0, 4, 7, 10), "m7": (0, 3, 7, 10),
                "maj7": (0, 4, 7, 11), "5": (0, 7, 12), "sus4": (0, 5, 7), "dim": (0, 3, 6)}
NOTE_NAMES = {"C": 0, "Db": 1, "D": 2, "Eb": 3, "E": 4, "F": 5, "Gb": 6, "G": 7, "Ab": 8, "A": 9,
              "Bb": 10, "B": 11}


def chord(name):
    """'Am7' -> (pitch class of the root, intervals)."""
    root = name[:2] if len(name) > 1 and name[1] == "b" else name[:1]
    return NOTE_NAMES[root], CHORD_SHAPES[name[len(root):]]


class Song:
    """One arrangement: notes placed in beats of the song's own beat unit.

    `beats_per_bar` counts song beats (6/8 has two dotted-quarter beats), and
    `quarters_per_beat` is 1.5 for 6/8, 1 otherwise. `tempo(beat)` gives the
    tempo in song beats per minute at any beat; it is written to the MIDI file
    as one tempo change per `tempo_step` beats.
    """

    def __init__(self, name, bars, beats_per_bar, tempo, meter, tests, seed, quarters_per_beat=1.0,
                 tempo_step=1.0, held_out=False, swing=0.5):
        self.name, self.bars, self.beats_per_bar, self.meter = name, bars, beats_per_bar, meter
        self.tempo, self.tempo_step, self.tests, self.held_out = tempo, tempo_step, tests, held_out
        self.quarters_per_beat, self.swing = quarters_per_beat, swing
        self.rng = random.Random(seed)
        self.tracks = {}  # (channel, program) -> list of (beat, note, velocity, length in beats)

    @property
    def total_beats(self):
        return self.bars * self.beats_per_bar

    def swung(self, beat):
        """Off-beat eighths moved to `swing` of the beat (0.5 is straight)."""
        whole = math.floor(beat + 1e-9)
        frac = beat - whole
        if abs(frac - 0.5) < 1e-6:
            return whole + self.swing
        return beat

    def note(self, channel, program, beat, pitch, velocity, length, jitter=0.006):
        """A note at `beat`, its onset moved by up to about `jitter` beats like a player's."""
        beat = self.swung(beat)
        if beat > 0:
            beat += max(-2 * jitter, min(2 * jitter, self.rng.gauss(0.0, jitter)))
        velocity = max(1, min(127, int(round(velocity * self.rng.uniform(0.92, 1.0)))))
        self.tracks.setdefault((channel, program), []).append((max(0.0, beat), pitch, velocity, length))

    def drums(self, bar, pattern, gain=1.0):
        """One bar of drums: instrument letter -> step string (see STEP_VELOCITY)."""
        start = bar * self.beats_per_bar
        for key, steps in pattern.items():
            step = self.beats_per_bar / len(steps)
            for i, mark in enumerate(steps):
                if mark in STEP_VELOCITY:
                    self.note(9, 0, start + i * step, DRUM_KEYS[key], STEP_VELOCITY[mark] * gain, 0.1)

    def bass(self, bar, chord_name, hits, program=33, gain=1.0, octave=2):
        """hits: (beat in bar, interval above the root, length in beats)."""
        root, _ = chord(chord_name)
        for beat, interval, length in hits:
            self.note(0, program, bar * self.beats_per_bar + beat, 12 * (octave + 1) + root + interval,
                      92 * gain, length)

    def chords(self, bar, chord_name, hits, program=0, gain=1.0, channel=1, octave=4):
        """hits: (beat in bar, length in beats); a close voicing around the octave."""
        root, shape = chord(chord_name)
        for beat, length in hits:
            for k, interval in enumerate(shape):
                self.note(channel, program, bar * self.beats_per_bar + beat, 12 * (octave + 1) + root + interval,
                          (78 if k == 0 else 70) * gain, length, jitter=0.004)

    def arpeggio(self, bar, chord_name, step, program=0, gain=1.0, channel=3, octave=4, pattern=(0, 1, 2, 1)):
        root, shape = chord(chord_name)
        tones = [12 * (octave + 1) + root + i for i in shape] + [12 * (octave + 2) + root]
        count = int(round(self.beats_per_bar / step))
        for i in range(count):
            pitch = tones[pattern[i % len(pattern)] % len(tones)]
            accent = 1.0 if i * step % 1.0 < 1e-6 else 0.82
            self.note(channel, program, bar * self.beats_per_bar + i * step, pitch, 74 * gain * accent, step * 1.5)

    def melody(self, bars, progression, scale_root, rhythm_bank, program=73, gain=1.0, channel=2, octave=5,
               minor=False):
        """A phrase over `bars` (a list of bar numbers): chord tones on strong beats,
        scale steps between, rhythms drawn from `rhythm_bank` (lists of (beat, length))."""
        scale = (0, 2, 3, 5, 7, 8, 10) if minor else (0, 2, 4, 5, 7, 9, 11)
        position = {bar: n for n, bar in enumerate(bars)}
        assert len(position) == len(bars), "melody: each bar once"
        phrase(self, bars, lambda bar, beat: progression[position[bar] % len(progression)], scale_root, scale,
               rhythm_bank, program, gain, channel, octave)

    # --- MIDI and beat times -------------------------------------------------------------------

    def tempo_changes(self):
        """(song beat, microseconds per quarter) at every tempo step."""
        changes = []
        beat = 0.0
        while beat < self.total_beats + 8:
            bpm = self.tempo(beat + self.tempo_step / 2)  # the middle of the step stands for it
            changes.append((beat, int(round(60_000_000 / (bpm * self.quarters_per_beat)))))
            beat += self.tempo_step
        return changes

    def ticks(self, beat):
        return int(round(beat * self.quarters_per_beat * TICKS_PER_QUARTER))

    def midi(self):
        mid = mido.MidiFile(type=1, ticks_per_beat=TICKS_PER_QUARTER)
        mid.tracks.append(conductor_track(self, self.ticks(self.total_beats + 4)))
        for (channel, program), notes in sorted(self.tracks.items()):
            events = [] if channel == 9 else [(0, mido.Message("program_change", channel=channel, program=program))]
            for beat, pitch, velocity, length in notes:
                on = self.ticks(beat)
                off = max(on + 1, self.ticks(beat + length))
                events.append((on, mido.Message("note_on", channel=channel, note=pitch, velocity=velocity)))
                events.append((off, mido.Message("note_off", channel=channel, note=pitch, velocity=0)))
            mid.tracks.append(_track(events, None))
        return mid


def conductor_track(song, end_tick):
    """The time signature and tempo map of `song` (its meter, tempo_changes() and ticks())."""
    numerator, denominator = song.meter
    conductor = [(0, mido.MetaMessage("time_signature", numerator=numerator, denominator=denominator))]
    previous = None
    for beat, tempo in song.tempo_changes():
        if tempo != previous:
            conductor.append((song.ticks(beat), mido.MetaMessage("set_tempo", tempo=tempo)))
            previous = tempo
    return _track(conductor, end_tick)


def _track(events, end_tick):
    # Note-offs before note-ons at the same tick, so a repeated note is not cut short.
    events = sorted(events, key=lambda e: (e[0], 0 if e[1].type == "note_off" else 1))
    track = mido.MidiTrack()
    now = 0
    for tick, message in events:
        track.append(message.copy(time=tick - now))
        now = tick
    end = max(now, end_tick or now)
    track.append(mido.MetaMessage("end_of_track", time=end - now))
    return track


def beat_times_from_midi(path, beats, quarters_per_beat):
    """Seconds of song beats 0 .. beats - 1 from the file's own tempo map."""
    mid = mido.MidiFile(path)
    tempo_map = []  # (tick, microseconds per quarter)
    for track in mid.tracks:
        tick = 0
        for message in track:
            tick += message.time
            if message.type == "set_tempo":
                tempo_map.append((tick, message.tempo))
    tempo_map.sort()
    if not tempo_map or tempo_map[0][0] != 0:
        tempo_map.insert(0, (0, 500_000))
    times = []
    seconds, last_tick, tempo, index = 0.0, 0, tempo_map[0][1], 0
    for b in range(beats):
        target = int(round(b * quarters_per_beat * mid.ticks_per_beat))
        while index + 1 < len(tempo_map) and tempo_map[index + 1][0] <= target:
            index += 1
            seconds += mido.tick2second(tempo_map[index][0] - last_tick, mid.ticks_per_beat, tempo)
            last_tick, tempo = tempo_map[index][0], tempo_map[index][1]
        times.append(seconds + mido.tick2second(target - last_tick, mid.ticks_per_beat, tempo))
    return times


# --- Arrangements --------------------------------------------------------------------------------

def constant(bpm):
    return lambda beat: bpm


def fill(song, bar, kind=0, gain=1.0):
    """A one-bar drum fill in 4/4 ending on the next downbeat's crash."""
    fills = [
        {"K": "x.......x.......", "S": "x.x.x.x.g.xgx.xx", "h": "........x.x.....", "l": "............x.xx"},
        {"K": "x...x...x...x...", "S": "x...x..gx.gxxxxx", "H": "x.x.x.x........."},
        {"K": "x.......x.....x.", "h": "........xx......", "m": "..........xx....", "l": "............xxxx",
         "S": "x...x..g........"},
    ]
    song.drums(bar, fills[kind % len(fills)], gain)


def rock_song(song, progression, key, sections, groove, fills_every=4, bass_hits=None, chord_program=29,
              chord_hits=((0, 1.8), (2, 1.8)), lead_program=80, pad_program=None):
    """A verse/chorus form: `sections` is a list of (bars, intensity 0..1, with melody)."""
    bar = 0
    rhythms = [[(0, 1), (1, 0.5), (1.5, 0.5), (2, 1.5), (3.5, 0.5)], [(0, 0.5), (0.5, 0.5), (1, 1), (2.5, 1.5)],
               [(0, 1.5), (1.5, 0.5), (2, 1), (3, 1)], [(0.5, 0.5), (1, 0.5), (1.5, 1), (3, 0.5), (3.5, 0.5)]]
    for number, (length, intensity, sing) in enumerate(sections):
        gain = 0.55 + 0.45 * intensity
        for i in range(length):
            name = progression[(bar) % len(progression)]
            last = i == length - 1 and number < len(sections) - 1
            if intensity > 0.2:
                if last and (bar + 1) % fills_every == 0:
                    fill(song, bar, kind=number, gain=gain)
                else:
                    song.drums(bar, groove(i, intensity), gain)
                if i == 0 and number > 0:
                    song.drums(bar, {"Y": "X"}, gain)
            song.bass(bar, name, bass_hits or [(0, 0, 0.9), (1.5, 0, 0.4), (2, 7, 0.9), (3, 0, 0.9)], gain=gain)
            song.chords(bar, name, chord_hits, program=chord_program, gain=gain * (0.8 if intensity < 0.5 else 1.0))
            if pad_program is not None:
                song.chords(bar, name, [(0, 4)], program=pad_program, gain=0.5, channel=4, octave=3)
            bar += 1
        if sing:
            start = bar - length
            song.melody(list(range(start, bar)), progression[start % len(progression):] + progression, key, rhythms,
                        program=lead_program, gain=0.9)
    return song


def pop_96():
    song = Song("pop_96", 56, 4, constant(96.0), (4, 4), "steady 96 BPM pop; the grid must not drift", seed=1)

    def groove(i, intensity):
        hats = "x.o.x.o.x.o.x.o." if intensity < 0.8 else "x.o.x.o.x.o.x.oO"
        return {"K": "x.....x.x.......", "S": "....x.......x..g", "H": hats}
    return rock_song(song, ["C", "G", "Am", "F"], "C", [(4, 0.4, False), (16, 0.6, True), (8, 1.0, True),
                                                        (16, 0.6, True), (8, 1.0, True), (4, 0.5, False)],
                     groove, chord_program=4, lead_program=73, pad_program=48)


def ballad_60():
    song = Song("ballad_60", 26, 4, constant(60.0), (4, 4), "slow ballad at 60 BPM: 16th shaker, side stick",
                seed=2)
    progression = ["D", "Bm", "G", "A", "D", "Bm", "Em7", "A7"]
    rhythms = [[(0, 1.5), (1.5, 0.5), (2, 2)], [(0, 1), (1, 0.75), (1.75, 0.25), (2, 1), (3, 1)],
               [(0.5, 0.5), (1, 1), (2, 1.5), (3.5, 0.5)]]
    for bar in range(song.bars):
        name = progression[bar % len(progression)]
        intensity = 0.5 if bar < 4 else (1.0 if 12 <= bar < 20 else 0.75)
        song.arpeggio(bar, name, 0.5, program=0, gain=0.8 * intensity + 0.2, pattern=(0, 2, 1, 3, 2, 1, 3, 1))
        song.bass(bar, name, [(0, 0, 1.9), (2, 7, 1.4), (3.5, 12, 0.5)], program=32, gain=0.8)
        song.chords(bar, name, [(0, 4)], program=48, gain=0.5, channel=4, octave=3)
        if bar >= 4:
            song.drums(bar, {"K": "x.......x.o.....", "R": "....x.......x...",
                             "z": "oggoogggoggoogg" + "g", "P": "..o...o...o...o."}, intensity)
        if bar % 4 == 3 and bar > 4:
            song.drums(bar, {"h": "..........g.o...", "l": "............o.x."}, intensity)
    song.melody(list(range(4, 12)), progression, "D", rhythms, program=40, gain=0.8)
    song.melody(list(range(12, 24)), progression, "D", rhythms, program=40, gain=1.0)
    return song


def punk_180():
    song = Song("punk_180", 44, 4, constant(180.0), (4, 4), "fast 180 BPM: kick-snare on every beat pair",
                seed=3)

    def groove(i, intensity):
        return {"K": "x.......x.x.....", "S": "....X.......X...", "H": "x...x...x...x..."}
    return rock_song(song, ["E5", "C5", "G5", "D5"], "E", [(4, 0.7, False), (16, 1.0, True), (8, 0.8, True),
                                                             (16, 1.0, True)],
                     groove, fills_every=4, bass_hits=[(k * 0.5, 0, 0.45) for k in range(8)],
                     chord_program=30, chord_hits=[(k * 0.5, 0.45) for k in range(8)], lead_program=81)


def waltz_144():
    song = Song("waltz_144", 48, 3, constant(144.0), (3, 4), "3/4 waltz at 144: oom-pah-pah", seed=4)
    progression = ["F", "F", "C7", "C7", "C7", "C7", "F", "F", "Bb", "Bb", "F", "F", "C7", "C7", "F", "F"]
    rhythms = [[(0, 2), (2, 1)], [(0, 1), (1, 1), (2, 1)], [(0, 1.5), (1.5, 0.5), (2, 1)], [(0, 3)]]
    for bar in range(song.bars):
        name = progression[bar % len(progression)]
        gain = 0.7 if bar < 8 else 1.0
        song.bass(bar, name, [(0, 0 if bar % 2 == 0 else 7, 0.9)], program=32, gain=gain)
        song.chords(bar, name, [(1, 0.6), (2, 0.6)], program=21, gain=0.8 * gain)  # accordion
        song.drums(bar, {"K": "x.....", "S": "..o.o.", "H": "x.x.x."} if bar >= 8 else {"P": "..x.x."}, gain)
        if bar % 8 == 7:
            song.drums(bar, {"S": "....gx"}, gain)
    song.melody(list(range(8, 40)), progression[8:] + progression, "F", rhythms, program=40, gain=0.9)
    return song


def six_eight_66():
    song = Song("six_eight_66", 30, 2, constant(66.0), (6, 8), "6/8 at 66 dotted quarters (eighths at 198)",
                seed=5, quarters_per_beat=1.5)
    progression = ["G", "Em", "C", "D"]
    rhythms = [[(0, 1), (1, 1)], [(0, 2 / 3), (2 / 3, 1 / 3), (1, 1)], [(0, 1 / 3), (1 / 3, 1 / 3), (2 / 3, 4 / 3)]]
    for bar in range(song.bars):
        name = progression[bar % len(progression)]
        intensity = 0.6 if bar < 4 else (1.0 if 12 <= bar < 24 else 0.8)
        song.arpeggio(bar, name, 1 / 3, program=24, gain=0.9, pattern=(0, 1, 2, 3, 2, 1))
        song.bass(bar, name, [(0, 0, 0.9), (1, 7, 0.9)], program=33, gain=intensity)
        if bar >= 4:
            # 12 steps of sixteenths over the bar of six eighths.
            song.drums(bar, {"K": "x.....x.....", "S": "......x.....", "H": "x.o.o.x.o.o."}, intensity)
        if bar % 4 == 3 and bar > 4:
            song.drums(bar, {"h": "......x.x...", "l": "..........xx"}, intensity)
    song.melody(list(range(4, 28)), progression, "G", rhythms, program=71, gain=0.9)
    return song


def swing_132():
    song = Song("swing_132", 40, 4, constant(132.0), (4, 4), "swing at 132: ride and walking bass", seed=6,
                swing=2 / 3)
    progression = ["Dm7", "G7", "Cmaj7", "Cmaj7", "Em7", "A7", "Dm7", "G7"]
    rhythms = [[(0, 0.5), (0.5, 0.5), (1, 1), (2.5, 0.5), (3, 1)], [(0.5, 1), (1.5, 0.5), (2, 0.5), (2.5, 1.5)],
               [(0, 1.5), (1.5, 0.5), (2, 0.5), (2.5, 0.5), (3, 0.5), (3.5, 0.5)]]
    for bar in range(song.bars):
        name = progression[bar % len(progression)]
        root, shape = chord(name)
        gain = 0.8 if bar < 8 else 1.0
        song.drums(bar, {"D": "x...x.x.x...x.x.", "P": "....x.......x...", "K": "g...g...g...g..."}, gain)
        if bar % 8 == 7:
            song.drums(bar, {"S": "......g...g.x.x."}, gain)
        # Walking bass: root, a chord tone, a scale step, a leading tone to the next root.
        nxt, _ = chord(progression[(bar + 1) % len(progression)])
        walk = [0, shape[1], shape[2], (nxt - root + 11) % 12 - 12 if (nxt - root) % 12 > 6 else (nxt - root + 1) % 12]
        song.bass(bar, name, [(k, walk[k], 0.9) for k in range(4)], program=32, gain=gain)
        comp = song.rng.choice([[(1.5, 0.4), (3, 0.9)], [(0.5, 0.4), (2.5, 0.4)], [(1, 0.4), (2.5, 0.9)]])
        song.chords(bar, name, comp, program=0, gain=0.8 * gain)
    song.melody(list(range(8, 32)), progression, "C", rhythms, program=65, gain=0.9)
    return song


def ramp_100_132():
    # Steady 100 for 8 bars, then an accelerando to 132 over 16 bars, steady to the end.
    def tempo(beat):
        bar = beat / 4
        return 100.0 if bar < 8 else (132.0 if bar >= 24 else 100.0 + 32.0 * (bar - 8) / 16)
    song = Song("ramp_100_132", 40, 4, tempo, (4, 4), "tempo ramp from 100 to 132 BPM", seed=7, tempo_step=0.25)

    def groove(i, intensity):
        return {"K": "x.......x.x.....", "S": "....x.......x...", "H": "x.x.x.x.x.x.x.x."}
    return rock_song(song, ["A", "D", "E", "D"], "A", [(8, 0.7, True), (16, 0.9, True), (16, 1.0, True)], groove,
                     chord_program=27, lead_program=56)


def quiet_intro_110():
    song = Song("quiet_intro_110", 48, 4, constant(110.0), (4, 4),
                "eight bars of soft pad and piano before the band", seed=8)
    progression = ["Am", "F", "C", "G"]
    for bar in range(8):
        name = progression[bar % 4]
        song.chords(bar, name, [(0, 4)], program=89, gain=0.45, channel=4, octave=3)
        song.arpeggio(bar, name, 1.0, program=0, gain=0.45, pattern=(0, 1, 2, 1))

    def groove(i, intensity):
        return {"K": "x.......x.......", "S": "....x.......x...", "H": "x.x.x.x.x.x.x.x."}
    body = Song("quiet_intro_110", 40, 4, constant(110.0), (4, 4), "", seed=80)
    rock_song(body, progression, "A", [(16, 0.7, True), (8, 1.0, True), (16, 0.8, True)], groove,
              chord_program=5, lead_program=73, pad_program=89)
    for key, notes in body.tracks.items():
        song.tracks.setdefault(key, []).extend((beat + 32, p, v, length) for beat, p, v, length in notes)
    return song


def half_time_140():
    song = Song("half_time_140", 48, 4, constant(140.0), (4, 4),
                "half-time drums at 140 (snare on 3) under bass and chords in quarters", seed=9)

    def groove(i, intensity):
        return {"K": "x.........x.....", "S": "........X.......", "H": "x.x.x.x.x.x.x.x."}
    return rock_song(song, ["Em", "C", "D", "Bm"], "E", [(8, 0.6, False), (16, 0.9, True), (16, 1.0, True),
                                                          (8, 0.7, False)], groove,
                     bass_hits=[(0, 0, 0.9), (1, 0, 0.9), (2, 7, 0.9), (3, 5, 0.9)],
                     chord_hits=[(k, 0.8) for k in range(4)], chord_program=29, lead_program=81)


def eighth_hats_118():
    song = Song("eighth_hats_118", 48, 4, constant(118.0), (4, 4), "rock at 118, hi-hats on every eighth",
                seed=10)

    def groove(i, intensity):
        return {"K": "x.......x.x.....", "S": "....x.......x...", "H": "X.x.x.x.X.x.x.x."}
    return rock_song(song, ["G", "C", "Em", "D"], "G", [(4, 0.6, False), (16, 0.9, True), (8, 1.0, True),
                                                          (16, 0.9, True), (4, 0.6, False)], groove,
                     chord_program=25, lead_program=56, chord_hits=[(k * 0.5, 0.45) for k in range(8)])


def funk_104():
    song = Song("funk_104", 40, 4, constant(104.0), (4, 4), "funk at 104: syncopated sixteenth bass, ghost notes",
                seed=11)

    def groove(i, intensity):
        return {"K": "x..x..x...x..x..", "S": "....X..g.g..X..g", "H": "xoxoxoxoxoxoxoxo"}
    bass = [(0, 0, 0.2), (0.75, 12, 0.2), (1.5, 0, 0.2), (1.75, 10, 0.2), (2.5, 7, 0.2), (3.25, 0, 0.2),
            (3.75, 3, 0.2)]
    return rock_song(song, ["E7", "E7", "A7", "E7"], "E", [(8, 0.8, False), (16, 1.0, True), (16, 0.9, True)],
                     groove, bass_hits=bass, chord_program=7, chord_hits=[(0.75, 0.2), (1.75, 0.2), (2.5, 0.2),
                                                                          (3.25, 0.2)],
                     lead_program=62)


def slow_ending_100():
    # Steady 100, then the last four bars slow to 66 and the final chord is held.
    def tempo(beat):
        bar = beat / 4
        return 100.0 if bar < 36 else max(66.0, 100.0 - 34.0 * (bar - 36) / 4)
    song = Song("slow_ending_100", 41, 4, tempo, (4, 4), "an ending that slows from 100 to 66", seed=12,
                tempo_step=0.25)

    def groove(i, intensity):
        return {"K": "x.......x.......", "S": "....x.......x...", "H": "x.x.x.x.x.x.x.x."}
    rock_song(song, ["D", "A", "Bm", "G"], "D", [(8, 0.6, True), (16, 0.9, True), (16, 0.8, True)], groove,
              chord_program=1, lead_program=73)
    song.chords(40, "D", [(0, 4)], program=1)
    song.bass(40, "D", [(0, 0, 4)])
    song.drums(40, {"Y": "X", "K": "x"})
    return song


def house_124():
    song = Song("house_124", 48, 4, constant(124.0), (4, 4), "four on the floor, off-beat bass and open hats",
                seed=13)

    def groove(i, intensity):
        return {"K": "x...x...x...x...", "C": "....x.......x...", "O": "..x...x...x...x.", "H": "x.xxx.xxx.xxx.xx"}
    return rock_song(song, ["Am", "Am", "F", "G"], "A", [(8, 0.6, False), (16, 1.0, True), (8, 0.5, False),
                                                          (16, 1.0, True)], groove,
                     bass_hits=[(k + 0.5, 0, 0.35) for k in range(4)], chord_program=81,
                     chord_hits=[(1.5, 0.25), (3.5, 0.25)], lead_program=80, pad_program=90)


def reggae_76():
    song = Song("reggae_76", 28, 4, constant(76.0), (4, 4), "one-drop reggae at 76: skank on the off-beats", seed=14)

    def groove(i, intensity):
        return {"K": "........x.......", "R": "........x.......", "H": "x.x.x.x.x.x.x.x."}
    return rock_song(song, ["G", "C", "D", "C"], "G", [(4, 0.6, False), (16, 1.0, True), (8, 0.8, False)], groove,
                     bass_hits=[(0, 0, 0.9), (1.5, 7, 0.4), (2, 12, 0.4), (3, 10, 0.9)], chord_program=16,
                     chord_hits=[(k + 0.5, 0.2) for k in range(4)], lead_program=65)


def hiphop_88():
    song = Song("hiphop_88", 32, 4, constant(88.0), (4, 4), "hip-hop at 88: syncopated kicks, swung sixteenths",
                seed=15)

    def groove(i, intensity):
        return {"K": "x.....x..x....x.", "S": "....x.......x...", "H": "x.xxx.x.x.xxx.x."}
    return rock_song(song, ["Cm7", "Cm7", "Abmaj7", "Bb"], "C", [(4, 0.6, False), (16, 1.0, True), (12, 0.8, True)],
                     groove, bass_hits=[(0, 0, 1.2), (1.75, 0, 0.25), (2.5, 7, 1.0)], chord_program=4,
                     chord_hits=[(0, 1.5), (2.5, 1.0)], lead_program=11)


def bossa_136():
    song = Song("bossa_136", 40, 4, constant(136.0), (4, 4), "bossa nova at 136: cross-stick clave, nylon guitar",
                seed=16)
    progression = ["Dm7", "G7", "Cmaj7", "Cmaj7", "Em7", "A7", "Dm7", "G7"]
    rhythms = [[(0, 1.5), (1.5, 1), (2.5, 1.5)], [(0, 0.5), (0.5, 1), (1.5, 0.5), (2, 2)]]
    for bar in range(song.bars):
        name = progression[bar % len(progression)]
        gain = 0.8 if bar < 8 else 1.0
        clave = "x..x..x...x..x.." if bar % 2 == 0 else "..x..x..x..x...."
        song.drums(bar, {"R": clave, "K": "x..x....x..x....", "z": "xoooxoooxoooxooo"}, gain)
        song.bass(bar, name, [(0, 0, 1.4), (1.5, 7, 0.4), (2, 7, 1.4), (3.5, 0, 0.4)], program=32, gain=gain)
        song.chords(bar, name, [(0, 0.4), (0.75, 0.4), (1.5, 0.4), (2.25, 0.4), (3, 0.4)], program=24,
                    gain=0.7 * gain, octave=4)
    song.melody(list(range(8, 36)), progression, "C", rhythms, program=73, gain=0.85)
    return song


def jig_6_8_112():
    song = Song("jig_6_8_112", 40, 2, constant(112.0), (6, 8), "fast 6/8 jig at 112 dotted quarters", seed=17,
                quarters_per_beat=1.5, held_out=True)
    progression = ["D", "D", "G", "A"]
    rhythms = [[(0, 1 / 3), (1 / 3, 1 / 3), (2 / 3, 1 / 3), (1, 1 / 3), (4 / 3, 1 / 3), (5 / 3, 1 / 3)],
               [(0, 2 / 3), (2 / 3, 1 / 3), (1, 2 / 3), (5 / 3, 1 / 3)]]
    for bar in range(song.bars):
        name = progression[bar % len(progression)]
        gain = 0.7 if bar < 4 else 1.0
        song.chords(bar, name, [(0, 0.3), (1 / 3, 0.3), (2 / 3, 0.3), (1, 0.3), (4 / 3, 0.3), (5 / 3, 0.3)],
                    program=25, gain=0.6 * gain)
        song.bass(bar, name, [(0, 0, 0.6), (1, 7, 0.6)], program=32, gain=gain)
        if bar >= 4:
            song.drums(bar, {"q": "x.....x.....", "c": "..o.o...o.o.", "T": "x.g.g.x.g.g."}, gain)
    song.melody(list(range(4, 40)), progression, "D", rhythms, program=72, gain=0.9)
    return song


def waltz_3_4_96():
    song = Song("rock_waltz_96", 36, 3, constant(96.0), (3, 4), "3/4 at 96 with a full kit and strummed guitar",
                seed=18, held_out=True)
    progression = ["Em", "C", "G", "D"]
    rhythms = [[(0, 2), (2, 1)], [(0, 1), (1, 0.5), (1.5, 0.5), (2, 1)]]
    for bar in range(song.bars):
        name = progression[bar % len(progression)]
        gain = 0.7 if bar < 4 else 1.0
        song.drums(bar, {"K": "x.....", "S": "..x...", "H": "x.x.x.", "O": "....x."} if bar >= 4 else {"H": "x.x.x."},
                   gain)
        if bar % 8 == 7:
            song.drums(bar, {"l": "...x.x", "h": "..x.x."}, gain)
        song.bass(bar, name, [(0, 0, 1.8), (2, 7, 0.9)], program=34, gain=gain)
        song.chords(bar, name, [(0, 0.9), (1, 0.4), (1.5, 0.4), (2, 0.9)], program=25, gain=0.7 * gain)
    song.melody(list(range(4, 32)), progression, "E", rhythms, program=40, gain=0.9, minor=True)
    return song


# Songs at an ordinary tempo whose chords change every two bars, half-time
# grooves at 120, a backbeat dance song with an eighth-note bass, and ballads
# at other tempos: the textures where the beat and its half or double, or the
# beat and the off-beat, are easiest to confuse.

def _two_bar_progression(progression):
    """Each chord of `progression` held for two bars."""
    return [name for name in progression for _ in range(2)]


def half_time_pop_120(bass_hits=((0, 0, 1.8), (2, 7, 1.4), (3.5, 12, 0.5)), name="half_time_pop_120",
                      tests="120 half-time pop, chords every two bars"):
    # A 120 half-time groove (kick on 1, snare on 3, eighth hats): the drums of
    # the 60 BPM ballad at twice the tempo. Bass and chords move on half notes,
    # the melody in eighths, one chord every two bars.
    song = Song(name, 40, 4, constant(120.0), (4, 4), tests, seed=201)
    progression = _two_bar_progression(["Am", "F", "C", "G"])
    rhythms = [[(0, 0.5), (0.5, 0.5), (1, 1), (2, 0.5), (2.5, 0.5), (3, 1)],
               [(0.5, 0.5), (1, 0.5), (1.5, 0.5), (2, 1.5), (3.5, 0.5)],
               [(0, 1), (1, 0.5), (1.5, 0.5), (2, 0.5), (2.5, 1.5)]]
    for bar in range(song.bars):
        name = progression[bar % len(progression)]
        gain = 0.75 if bar < 4 else 1.0
        if bar >= 4:
            if bar % 8 == 7:
                fill(song, bar, kind=bar, gain=gain)
            else:
                song.drums(bar, {"K": "x.........x.....", "S": "........X.......", "H": "x.x.x.x.x.x.x.x."}, gain)
        song.bass(bar, name, list(bass_hits), program=33, gain=gain)
        song.chords(bar, name, [(0, 1.9), (2, 1.9)], program=4, gain=0.8 * gain)
        song.chords(bar, name, [(0, 4)], program=89, gain=0.45, channel=4, octave=3)
    song.melody(list(range(4, 36)), progression, "A", rhythms, program=73, gain=0.9, minor=True)
    return song


def half_time_pop_120_half_bass():
    # The same song with the bass on the kicks only (1 and 3), as common in
    # half-time grooves: one bass note every two beats, as in the 60 ballad.
    return half_time_pop_120(bass_hits=((0, 0, 1.8), (2, 0, 1.8)), name="half_time_pop_120_half_bass",
                             tests="120 half-time pop, the bass on the kicks only")


def dance_128_two_bar():
    # Four on the floor is the corpus's house song; this is a plain backbeat
    # (kick on 1 and 3, snare on 2 and 4) with eighth-note bass and a chord
    # every two bars, as much dance-pop is written.
    song = Song("dance_128_two_bar", 48, 4, constant(128.0), (4, 4),
                "128 backbeat pop, chords every two bars", seed=202)

    def groove(i, intensity):
        return {"K": "x.......x.......", "S": "....x.......x...", "H": "x.x.x.x.x.x.x.x."}
    return _rock_two_bar(song, ["F", "C", "Dm", "Bb"], "F",
                         [(8, 0.6, False), (16, 1.0, True), (8, 0.7, True), (16, 1.0, True)], groove,
                         bass_hits=[(k * 0.5, 0, 0.4) for k in range(8)], chord_hits=[(0, 1.8), (2, 1.8)],
                         chord_program=81, lead_program=80)


def pop_100_two_bar():
    # A mid-tempo pop song with the corpus pop song's groove and bass but a
    # chord every two bars.
    song = Song("pop_100_two_bar", 48, 4, constant(100.0), (4, 4),
                "100 pop, chords every two bars", seed=203)

    def groove(i, intensity):
        return {"K": "x.....x.x.......", "S": "....x.......x..g", "H": "x.o.x.o.x.o.x.o."}
    return _rock_two_bar(song, ["D", "G", "Bm", "A"], "D",
                         [(4, 0.5, False), (16, 0.8, True), (8, 1.0, True), (16, 0.8, True), (4, 0.5, False)],
                         groove, chord_program=25, lead_program=73, pad_program=48)


def ballad_72():
    # The ballad texture of the corpus at 72: sixteenth shaker, kick on 1 and 3,
    # side stick on 2 and 4, eighth-note piano arpeggio, one chord a bar.
    song = Song("ballad_72", 30, 4, constant(72.0), (4, 4), "slow ballad at 72, one chord a bar", seed=204)
    progression = ["C", "Am", "F", "G", "C", "Em", "F", "G7"]
    rhythms = [[(0, 1.5), (1.5, 0.5), (2, 2)], [(0, 1), (1, 0.5), (1.5, 0.5), (2, 1), (3, 1)],
               [(0.5, 0.5), (1, 1), (2, 1.5), (3.5, 0.5)]]
    for bar in range(song.bars):
        name = progression[bar % len(progression)]
        intensity = 0.5 if bar < 4 else (1.0 if 12 <= bar < 22 else 0.75)
        song.arpeggio(bar, name, 0.5, program=0, gain=0.8 * intensity + 0.2, pattern=(0, 2, 1, 3, 2, 1, 3, 1))
        song.bass(bar, name, [(0, 0, 1.9), (2, 7, 1.4), (3.5, 12, 0.5)], program=32, gain=0.8)
        song.chords(bar, name, [(0, 4)], program=49, gain=0.5, channel=4, octave=3)
        if bar >= 4:
            song.drums(bar, {"K": "x.......x.o.....", "R": "....x.......x...",
                             "z": "xggoxggoxggoxggo", "P": "..o...o...o...o."}, intensity)
        if bar % 4 == 3 and bar > 4:
            song.drums(bar, {"h": "..........g.o...", "l": "............o.x."}, intensity)
    song.melody(list(range(4, 14)), progression, "C", rhythms, program=41, gain=0.8)
    song.melody(list(range(14, 26)), progression, "C", rhythms, program=41, gain=1.0)
    return song


def slow_soul_66_two_bar():
    # A slow 66 BPM soul groove whose chords last two bars: a level rule that
    # expects a chord a bar at the true beat sees none at 3 or 4 beats of
    # either level here.
    song = Song("slow_soul_66_two_bar", 24, 4, constant(66.0), (4, 4),
                "66 soul, backbeat, chords every two bars", seed=205)

    def groove(i, intensity):
        return {"K": "x.....x.x.......", "S": "....x.......x...", "H": "x.x.x.x.x.x.x.x."}
    return _rock_two_bar(song, ["Ebmaj7", "Cm7", "Abmaj7", "Bb7"], "Eb",
                         [(4, 0.5, False), (12, 1.0, True), (8, 0.8, True)], groove,
                         bass_hits=[(0, 0, 1.4), (1.5, 7, 0.4), (2, 7, 0.9), (3, 5, 0.9)],
                         chord_hits=[(0, 0.9), (1, 0.9), (2, 0.9), (3, 0.9)], chord_program=4, lead_program=65)


def _rock_two_bar(song, progression, key, sections, groove, **kwargs):
    """rock_song with each chord held for two bars."""
    return rock_song(song, _two_bar_progression(progression), key, sections, groove, **kwargs)


def phrase(song, bars, chord_at, scale_root, scale, rhythm_bank, program, gain=1.0, channel=2, octave=5):
    """A melodic line over `bars` (bar numbers): chord tones on strong beats, steps of the scale
    between, rhythms drawn from `rhythm_bank` (lists of (beat, length)). `chord_at(bar, beat)`
    names the chord under each note, so the harmony may change within a bar, and `scale` gives
    the semitones above `scale_root` the line may use."""
    base = 12 * (octave + 1) + NOTE_NAMES[scale_root]
    pitches = [base + 12 * o + s for o in (-1, 0, 1) for s in scale]
    current = pitches.index(base)
    for bar in bars:
        for beat, length in song.rng.choice(rhythm_bank):
            root, shape = chord(chord_at(bar, beat))
            chord_tones = {(root + i) % 12 for i in shape}
            strong = abs(beat - round(beat)) < 1e-6
            current = max(3, min(len(pitches) - 4, current + song.rng.choice((-2, -1, -1, 1, 1, 2))))
            if strong:
                for shift in (0, 1, -1, 2, -2):
                    if pitches[current + shift] % 12 in chord_tones:
                        current += shift
                        break
            song.note(channel, program, bar * song.beats_per_bar + beat, pitches[current],
                      (88 if strong else 76) * gain, length * 0.95)


# Held-out songs in styles the tuned songs do not have: a dembow groove, a
# tresillo bass under a backbeat, a vamp on one chord, a slow 12/8 shuffle and
# a song with two chords a bar.

def reggaeton_94():
    # Dembow: kick on every beat, snare (and clap in the chorus) on the 3+3+2
    # figure of each half bar, bass on the same figure, a chord a bar.
    song = Song("reggaeton_94", 40, 4, constant(94.0), (4, 4),
                "reggaeton at 94: kick on every beat, 3+3+2 dembow snare, a chord a bar", seed=301,
                held_out=True)
    progression = ["Bm", "G", "D", "A"]
    dembow = [(0, 0.5), (0.75, 0.5), (1.5, 0.4), (2, 0.5), (2.75, 0.5), (3.5, 0.4)]
    rhythms = [[(0, 0.5), (0.75, 0.5), (1.5, 0.5), (2, 0.5), (2.5, 0.5), (3, 0.75)],
               [(0.5, 0.25), (0.75, 0.25), (1, 0.5), (1.5, 0.5), (2.25, 0.5), (2.75, 1)],
               [(0, 0.75), (0.75, 0.75), (1.5, 0.5), (2.5, 0.25), (2.75, 0.25), (3, 0.5), (3.5, 0.5)],
               [(0.25, 0.25), (0.5, 0.5), (1, 0.75), (1.75, 0.25), (2, 1.5)]]
    # intro, verse, chorus, verse, chorus, outro: (bars, gain, chorus)
    sections = [(4, 0.7, False), (8, 0.85, False), (8, 1.0, True), (8, 0.85, False), (8, 1.0, True),
                (4, 0.7, False)]
    bar = 0
    for number, (length, gain, chorus) in enumerate(sections):
        for i in range(length):
            name = progression[bar % len(progression)]
            song.chords(bar, name, [(0, 4)], program=89, gain=0.45 * gain, channel=4, octave=3)
            song.chords(bar, name, dembow, program=24, gain=0.7 * gain)
            intro_or_outro = number in (0, len(sections) - 1)
            if number == 0:
                song.drums(bar, {"z": "x.o.x.o.x.o.x.o."} if i >= 2 else {}, gain)
            elif i == length - 1 and not chorus and number < len(sections) - 1:
                # The bar before the chorus drops the kick for a tom roll over the dembow snare.
                song.drums(bar, {"S": "...x..x....x..x.", "h": "x.x.x.x.xxxxxxxx", "m": "............xxxx"},
                           gain)
            else:
                pattern = {"K": "X...x...X...x...", "S": "...x..x....x..x.",
                           "H": "x.xxx.xxx.xxx.xx" if chorus else "x.o.x.o.x.o.x.o."}
                if chorus:
                    pattern["C"] = "...o..o....o..o."
                if intro_or_outro:
                    pattern["z"] = "x.o.x.o.x.o.x.o."
                song.drums(bar, pattern, gain)
            if i == 0 and number > 0:
                song.drums(bar, {"Y": "X"}, gain)
            if number > 0:
                hits = [(b, 12 if b == 3.5 else 0, length_) for b, length_ in dembow]
                song.bass(bar, name, hits, program=38, gain=gain)
            bar += 1
        if 0 < number < len(sections) - 1:
            start = bar - length
            song.melody(list(range(start, bar)), progression, "B", rhythms, program=85, gain=0.85, octave=4,
                       minor=True)
    return song


def tresillo_pop_106():
    # A plain backbeat (kick on 1 and 3, snare on 2 and 4, eighth hats) with the
    # bass on the tresillo, 3+3+2 eighths, a chord a bar.
    song = Song("tresillo_pop_106", 40, 4, constant(106.0), (4, 4),
                "pop at 106: tresillo 3+3+2 bass under a plain backbeat, a chord a bar", seed=302,
                held_out=True)

    def groove(i, intensity):
        return {"K": "x.......x.......", "S": "....x.......x...",
                "H": "x.o.x.o.x.o.x.o." if intensity < 0.8 else "x.x.x.x.x.x.x.x."}
    return rock_song(song, ["Eb", "Bb", "Cm", "Ab"], "Eb",
                     [(4, 0.2, False), (8, 0.6, True), (8, 1.0, True), (8, 0.6, True), (8, 1.0, True),
                      (4, 0.5, False)],
                     groove, bass_hits=[(0, 0, 1.3), (1.5, 0, 1.3), (3, 7, 0.9)], chord_program=4,
                     chord_hits=[(0, 1.8), (2, 1.8)], lead_program=73, pad_program=48)


def afrobeat_vamp_112():
    # One chord all through: a guitar riff alone, then drums and bass, then
    # the horn riff, a tenor solo, the horns again and a breakdown. The kick
    # and the bass are syncopated and no chord ever changes.
    song = Song("afrobeat_vamp_112", 48, 4, constant(112.0), (4, 4),
                "afrobeat vamp at 112 on one chord: syncopated kick and bass, no chord changes", seed=303,
                held_out=True)
    vamp = "Dm7"
    bass = [(0, 0, 0.4), (0.75, 0, 0.2), (1.5, 10, 0.4), (2, 12, 0.2), (2.75, 7, 0.4), (3.25, 5, 0.2),
            (3.5, 7, 0.4)]
    riff = [(0, 62), (0.5, 65), (0.75, 67), (1.5, 69), (2.25, 67), (2.5, 65), (3, 62), (3.5, 60), (3.75, 62)]
    # A two-bar horn riff: (beat, pitch, length), trumpet an octave above the tenor.
    horns = [[(0.5, 69, 0.25), (0.75, 72, 0.25), (1.5, 74, 0.5), (2.5, 72, 0.25), (2.75, 69, 0.5),
              (3.5, 67, 0.4)],
             [(0, 65, 0.5), (0.75, 67, 0.25), (1, 69, 0.75), (2.5, 62, 0.25), (2.75, 65, 0.25),
              (3, 62, 0.75)]]
    solo_rhythms = [[(0, 0.5), (0.75, 0.25), (1, 0.5), (1.75, 0.75), (2.5, 0.5), (3.25, 0.75)],
                    [(0.5, 0.5), (1, 0.25), (1.25, 0.25), (1.5, 1), (3, 0.5), (3.5, 0.5)],
                    [(0, 1.5), (1.75, 0.25), (2, 0.25), (2.25, 0.25), (2.5, 0.75), (3.5, 0.5)]]
    for bar in range(song.bars):
        breakdown = 36 <= bar < 44
        gain = 0.7 if bar < 4 or breakdown else 1.0
        for beat, pitch in riff:
            song.note(5, 27, bar * 4 + beat, pitch, 80 * gain, 0.2)
        if bar >= 2:
            song.drums(bar, {"z": "xgoxgoxgxgoxgoxg"}, gain)
        if bar >= 4:
            kick = "x......x..x....." if bar % 2 == 0 else "x..x...x..x..x.."
            pattern = {"K": kick, "H": "x.o.x.o.x.o.x.o.", "O": "...o.......o....", "c": "..o...o...oo..o.",
                       "q": "x.......x......."}
            if not breakdown:
                pattern["S"] = "..g.X..g.g..X.g."
            song.drums(bar, pattern, gain)
            song.bass(bar, vamp, bass, program=33, gain=gain)
            song.chords(bar, vamp, [(0.25, 0.15), (1.25, 0.15), (1.75, 0.15), (2.25, 0.15), (3.25, 0.15),
                                    (3.75, 0.15)], program=28, gain=0.6 * gain, channel=1)
        if bar == 11 or bar == 35:
            song.drums(bar, {"S": "........xgxgxxxx"}, gain)
        if 12 <= bar < 20 or 28 <= bar < 36 or bar >= 44:
            for beat, pitch, length in horns[bar % 2]:
                song.note(6, 56, bar * 4 + beat, pitch + 12, 92, length)
                song.note(7, 66, bar * 4 + beat, pitch, 88, length)
        if bar in (12, 20, 28, 44):
            song.drums(bar, {"Y": "X"})
    phrase(song, list(range(20, 28)), lambda bar, beat: vamp, "D", (0, 2, 3, 5, 7, 9, 10), solo_rhythms,
           program=66, gain=0.9, channel=2, octave=4)
    return song


def slow_blues_12_8_58():
    # A slow 12/8 blues: four dotted-quarter beats a bar, each of three
    # triplet eighths. Piano in triplets, a long-short walking bass, a lead
    # that calls and answers over the first and last choruses and takes a solo
    # in the middle one. The intro is the last four bars of the form.
    song = Song("slow_blues_12_8_58", 40, 4, constant(58.0), (12, 8),
                "slow 12/8 blues shuffle at 58 dotted quarters, 12-bar form", seed=304, quarters_per_beat=1.5,
                held_out=True)
    form = ["A7", "D7", "A7", "A7", "D7", "D7", "A7", "A7", "E7", "D7", "A7", "E7"]
    progression = form[8:] + form * 3
    progression[-1] = "A7"
    blues = (0, 3, 5, 6, 7, 10)
    third = 1 / 3
    calls = [[(0, 2 * third), (2 * third, third), (1, third), (4 * third, 2 * third), (2, 1), (3, 1)],
             [(third, third), (2 * third, third), (1, 2 * third), (5 * third, third), (2, 2)],
             [(0, 1), (1, 2 * third), (5 * third, third), (2, third), (7 * third, third),
              (8 * third, 4 * third)],
             [(2 * third, third), (1, 3)]]
    answers = [[(2, third), (7 * third, third), (8 * third, third), (3, 1)],
               [(1, 2 * third), (5 * third, third), (2, 2)]]
    last = song.bars - 1
    for bar in range(song.bars):
        name = progression[bar]
        position = (bar - 4) % 12  # bar of the form
        gain = 0.75 if bar < 4 else 1.0
        if bar == last:
            song.chords(bar, name, [(k * third, 0.3) for k in range(6)] + [(2, 2)], program=0, gain=0.55)
            song.chords(bar, name, [(0, 4)], program=16, gain=0.4, channel=4, octave=3)
            # The last bar: two beats of the shuffle, then the band hits the chord on 3 and holds it.
            song.bass(bar, name, [(0, 0, 0.6), (2 * third, 0, 0.3), (1, 4, 0.6), (5 * third, 7, 0.3),
                                  (2, 0, 2)], program=33)
            song.drums(bar, {"D": "xooxoo......", "K": "x.....x.....", "S": "...x..x.....",
                             "Y": "......X....."})
            continue
        song.chords(bar, name, [(k * third, 0.3) for k in range(12)], program=0, gain=0.5 * gain)
        song.chords(bar, name, [(0, 4)], program=16, gain=0.4 * gain, channel=4, octave=3)
        walk = [0, 4, 7, 9] if bar % 2 == 0 else [10, 9, 7, 4]
        # Long-short on each beat: the first and third triplet eighths.
        hits = [h for k in range(4) for h in ((k, walk[k], 0.6), (k + 2 * third, walk[k], 0.3))]
        song.bass(bar, name, hits, program=33, gain=gain)
        ride = 16 <= bar < 28  # the solo chorus
        pattern = {"D" if ride else "H": "xooxooxooxoo", "K": "x....gx.....", "S": "...x.....x.."}
        if position == 11:
            pattern["S"], pattern["h"], pattern["l"] = "...x......g.", "......xxx...", ".........xxx"
        song.drums(bar, pattern, gain)
        if bar >= 4 and position == 0:
            song.drums(bar, {"Y": "X"}, gain)
    # Lead: calls in the first two bars of each four-bar line, answers in the
    # third; a solo over the whole of the middle chorus.
    def lead(bars, bank):
        phrase(song, bars, lambda b, beat: progression[b], "A", blues, bank, program=29, gain=0.85, octave=4)
    for chorus_start in (4, 28):
        for line in range(3):
            start = chorus_start + 4 * line
            lead([start, start + 1], calls)
            lead([start + 2], answers)
        if chorus_start == 4:
            lead(list(range(16, 28)), calls)
    return song


def pop_rock_126():
    # Pop-rock with two chords a bar (a change on beat 3), eighth-note hi-hats,
    # an eighth-note bass on the roots; the verse and the chorus have their own
    # progressions.
    song = Song("pop_rock_126", 40, 4, constant(126.0), (4, 4),
                "pop-rock at 126: two chords a bar, eighth-note hi-hats", seed=305, held_out=True)
    verse = [("D", "A"), ("Bm", "G"), ("D", "A"), ("G", "A")]
    chorus = [("G", "D"), ("A", "Bm"), ("G", "D"), ("Em", "A")]
    rhythms = [[(0, 0.5), (0.5, 0.5), (1, 1), (2, 0.5), (2.5, 0.5), (3, 1)],
               [(0.5, 0.5), (1, 0.5), (1.5, 0.5), (2, 1.5), (3.5, 0.5)],
               [(0, 1), (1, 0.5), (1.5, 0.5), (2, 1), (3, 0.5), (3.5, 0.5)],
               [(0, 1.5), (1.5, 0.5), (2, 1.5), (3.5, 0.5)]]
    # intro, verse, chorus, verse, chorus, outro: (bars, progression, intensity, with melody)
    sections = [(4, verse, 0.5, False), (8, verse, 0.7, True), (8, chorus, 1.0, True), (8, verse, 0.7, True),
                (8, chorus, 1.0, True), (4, chorus, 0.6, False)]
    harmony = []
    bar = 0
    for number, (length, progression, intensity, sing) in enumerate(sections):
        gain = 0.55 + 0.45 * intensity
        for i in range(length):
            pair = progression[i % len(progression)]
            harmony.append(pair)
            loud = intensity > 0.8
            strum = [(k * 0.5, 0.45) for k in range(4)] if loud else [(0, 0.9), (1, 0.9)]
            for half, name in enumerate(pair):
                # Clean guitar in quarters, an overdriven one in eighths on its own channel.
                song.chords(bar, name, [(2 * half + b, length_) for b, length_ in strum],
                            program=29 if loud else 27, channel=5 if loud else 1, gain=gain)
                if number > 0:
                    song.bass(bar, name, [(2 * half + k * 0.5, 0, 0.4) for k in range(4)], program=34,
                              gain=gain)
                if loud:
                    song.chords(bar, name, [(2 * half, 2)], program=48, gain=0.45, channel=4, octave=3)
            if i == length - 1 and number < len(sections) - 1:
                fill(song, bar, kind=number, gain=gain)
            elif number == 0:
                if i >= 2:
                    song.drums(bar, {"H": "x.x.x.x.x.x.x.x."}, gain)
            else:
                song.drums(bar, {"K": "x.......x.x.....", "S": "....x.......x...", "H": "X.x.x.x.X.x.x.x."},
                           gain)
            if i == 0 and number > 0:
                song.drums(bar, {"Y": "X"}, gain)
            bar += 1
        if sing:
            start = bar - length
            phrase(song, list(range(start, bar)), lambda b, beat: harmony[b][0 if beat < 2 else 1], "D",
                   (0, 2, 4, 5, 7, 9, 11), rhythms, program=80, gain=0.9)
    return song


def click(bpm):
    name = "click_" + ("%g" % bpm).replace(".", "_")
    song = Song(name, 32 if bpm < 130 else 34, 4, constant(bpm), (4, 4), "metronome clicks at %g BPM" % bpm,
                seed=100)
    for bar in range(song.bars):
        for beat in range(4):
            key = HIGH_WOOD_BLOCK if beat == 0 else LOW_WOOD_BLOCK
            song.tracks.setdefault((9, 0), []).append((bar * 4 + beat, key, 110 if beat == 0 else 90, 0.1))
    return song


SONGS = [pop_96, ballad_60, punk_180, waltz_144, six_eight_66, swing_132, ramp_100_132, quiet_intro_110,
         half_time_140, eighth_hats_118, funk_104, slow_ending_100, house_124, reggae_76,
         hiphop_88, bossa_136, jig_6_8_112, waltz_3_4_96,
         half_time_pop_120, half_time_pop_120_half_bass, dance_128_two_bar, pop_100_two_bar, ballad_72,
         slow_soul_66_two_bar,
         reggaeton_94, tresillo_pop_106, afrobeat_vamp_112, slow_blues_12_8_58, pop_rock_126,
         lambda: click(120.0), lambda: click(128.0), lambda: click(137.5)]


# --- Rendering -----------------------------------------------------------------------------------

def _version(command):
    try:
        out = subprocess.run(command, capture_output=True, text=True, check=False).stdout
        return out.splitlines()[0] if out else ""
    except OSError:
        return ""


def corpus_key():
    digest = hashlib.sha256()
    with open(__file__, "rb") as f:
        digest.update(f.read())
    digest.update(str(os.path.getsize(SOUND_FONT)).encode())
    digest.update(_version(["fluidsynth", "--version"]).encode())
    digest.update(_version(["ffmpeg", "-version"]).encode())
    return digest.hexdigest()[:16]


def render_song(song, folder):
    mid_path = os.path.join(folder, song.name + ".mid")
    song.midi().save(mid_path)
    beats = beat_times_from_midi(mid_path, song.total_beats, song.quarters_per_beat)
    with tempfile.TemporaryDirectory() as work:
        wav = os.path.join(work, "render.wav")
        subprocess.run(["fluidsynth", "-ni", "-q", "-g", "0.5", "-r", str(SAMPLE_RATE), "-F", wav, SOUND_FONT,
                        mid_path], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["ffmpeg", "-y", "-v", "error", "-i", wav, "-codec:a", "libmp3lame", "-b:a", "192k",
                        os.path.join(folder, song.name + ".mp3")], check=True)
    with open(os.path.join(folder, song.name + ".beats"), "w") as f:
        f.writelines("%.6f\n" % t for t in beats)
    first, last = beats[0], beats[-1]
    return {"name": song.name, "file": song.name + ".mp3", "beats": song.name + ".beats",
            "meter": "%d/%d" % song.meter, "tempo_bpm": round(60.0 * (len(beats) - 1) / (last - first), 3),
            "tests": song.tests, "held_out": song.held_out}


def render(cache_root):
    folder = os.path.join(cache_root, corpus_key())
    manifest = os.path.join(folder, "manifest.json")
    if os.path.exists(manifest):
        return folder
    partial = folder + ".partial"
    shutil.rmtree(partial, ignore_errors=True)
    os.makedirs(partial)
    entries = [render_song(make(), partial) for make in SONGS]
    with open(os.path.join(partial, "manifest.json"), "w") as f:
        json.dump({"songs": entries}, f, indent=1)
    os.replace(partial, folder)
    return folder


def render_excerpt(name, seconds, out):
    """The first `seconds` of one song, small enough to keep among the tests' data."""
    song = next(s for s in (make() for make in SONGS) if s.name == name)
    with tempfile.TemporaryDirectory() as work:
        mid_path = os.path.join(work, song.name + ".mid")
        song.midi().save(mid_path)
        beats = beat_times_from_midi(mid_path, song.total_beats, song.quarters_per_beat)
        wav = os.path.join(work, "render.wav")
        subprocess.run(["fluidsynth", "-ni", "-q", "-g", "0.5", "-r", str(SAMPLE_RATE), "-F", wav, SOUND_FONT,
                        mid_path], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["ffmpeg", "-y", "-v", "error", "-i", wav, "-t", str(seconds), "-ac", "1", "-codec:a",
                        "libmp3lame", "-b:a", "96k", out + ".mp3"], check=True)
    with open(out + ".beats", "w") as f:
        f.writelines("%.6f\n" % t for t in beats if t < seconds)


def main(argv):
    if len(argv) == 5 and argv[1] == "excerpt":
        render_excerpt(argv[2], float(argv[3]), argv[4])
    elif len(argv) >= 2 and argv[1] == "render":
        root = argv[2] if len(argv) > 2 else os.path.expanduser("~/.cache/kestrun-beat-corpus")
        print(render(root))
    elif len(argv) >= 2 and argv[1] == "list":
        for make in SONGS:
            song = make()
            print("%-18s %-4s %s%s" % (song.name, "%d/%d" % song.meter, song.tests,
                                       " (held out)" if song.held_out else ""))
    else:
        print(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
