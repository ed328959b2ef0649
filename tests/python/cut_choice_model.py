"""Reference model of the cut choice (fixed pattern, per section, per bar) and
of the four refinement steps (sensitivity, humanize, flow, timeline extension),
written from their rules and driven by Python's own random module.

Generates cases from a fixed seed and prints them as JSON, each with its
inputs and the model's results (pattern cut frames, bar patterns, refined cut
frames and every log line), for the C++ comparison test.

Usage: cut_choice_model.py [case_count] [case_seed]
"""

import hashlib
import json
import random
import sys

MOODS = ["energetic", "aggressive", "epic", "happy", "melancholic", "calm"]

MOOD_TO_PATTERN = {
    "energetic": "every_beat",
    "aggressive": "every_beat",
    "epic": "buildup",
    "happy": "beat_upbeat",
    "melancholic": "half_time",
    "calm": "wedding",
}

PATTERN_POOLS = {
    "energetic": {"high": ["every_beat", "random_energy_fast", "beat_upbeat"],
                  "low": ["half_time", "beat_upbeat", "fast_to_slow"]},
    "aggressive": {"high": ["every_beat", "beat_upbeat", "random_energy_fast"],
                   "low": ["every_beat", "half_time"]},
    "epic": {"high": ["buildup", "every_beat", "random_energy_fast"],
             "low": ["half_time", "slow_to_fast"]},
    "happy": {"high": ["beat_upbeat", "every_beat", "random_energy_fast"],
              "low": ["half_time", "beat_upbeat"]},
    "melancholic": {"high": ["half_time", "every_bar", "wedding"],
                    "low": ["wedding", "half_time"]},
    "calm": {"high": ["half_time", "beat_upbeat"],
             "low": ["wedding", "every_bar"]},
}

SLOW_PATTERNS = {"wedding", "every_bar", "half_time", "slow_to_fast"}
USER_PATTERNS = ["energy_map", "every_beat", "beat_upbeat", "half_time", "every_bar"]
STANDARD_FPS = [23.976, 24.0, 25.0, 29.97, 30.0, 50.0, 59.94, 60.0]


def job_generator(seed_text):
    """MT19937 seeded with the first 48 bits of the MD5 of the seed text."""
    return random.Random(int(hashlib.md5(seed_text.encode("utf-8")).hexdigest()[:12], 16))


def mean(values):
    total = 0.0
    for v in values:
        total += v
    return total / len(values)


def nearest(values, x):
    """Index of the value nearest to x, the earliest on a tie."""
    best = 0
    for i, v in enumerate(values):
        if abs(v - x) < abs(values[best] - x):
            best = i
    return best


def weighted_pick(rng, weights):
    u = rng.random()
    total = 0.0
    for w in weights:
        total += w
    x = u * total
    running = 0.0
    for i, w in enumerate(weights):
        running += w
        if running > x:
            return i
    return len(weights) - 1


# ---- cut pattern engine -----------------------------------------------------

def marker_union(beats, ups):
    return sorted(set(beats) | set(ups))


def energy_map(beats, energy, bars):
    if len(bars) < 2 or not energy:
        return list(bars)
    bar_set = set(bars)
    cuts = set()
    last = -1000000000
    for i, start in enumerate(bars):
        end = bars[i + 1] if i + 1 < len(bars) else None
        values, inner = [], []
        for g, f in enumerate(beats):
            if f < start or (end is not None and f >= end):
                continue
            if g < len(energy):
                values.append(energy[g])
            if f > start and f not in bar_set:
                inner.append(f)
        e = mean(values) if values else 0.5
        gap = 1 if e > 0.6 else (2 if e > 0.35 else 3)
        if i - last >= gap:
            cuts.add(start)
            if e > 0.8:
                cuts.update(inner)
            last = i
    cuts.add(bars[0])
    cuts.add(bars[-1])
    return sorted(cuts)


def apply_cut_pattern(beats, ups, pattern, energy, bars, rng):
    if not beats:
        return []
    n = len(beats)
    if pattern == "every_beat":
        return list(beats)
    if pattern == "beat_upbeat":
        return marker_union(beats, ups)
    if pattern == "half_time":
        return beats[::2]
    if pattern == "wedding":
        return beats[::4]
    if pattern == "every_bar":
        return list(bars)
    if pattern in ("fast_to_slow", "slow_to_fast"):
        m = n // 2
        middle = beats[m]
        if pattern == "fast_to_slow":
            part1 = [f for f in marker_union(beats, ups) if f <= middle]
            part2 = [beats[i] for i in range(m, n, 2) if beats[i] > middle]
        else:
            part1 = [beats[i] for i in range(0, m, 2)]
            part2 = [f for f in marker_union(beats, ups) if f > middle]
        return sorted(set(part1) | set(part2))
    if pattern == "buildup":
        q = n // 4
        cuts = set()
        for i in range(n):
            if i < q:
                take = i % 4 == 0
            elif i < 2 * q:
                take = i % 2 == 0
            else:
                take = True
            if take:
                cuts.add(beats[i])
        if 3 * q < n:
            cuts.update(f for f in ups if f >= beats[3 * q])
        return sorted(cuts)
    if pattern == "energy_map":
        return energy_map(beats, energy, bars)
    if pattern == "random_energy_fast":
        cuts = set()
        for f in beats:
            if rng.random() < 0.8:
                cuts.add(f)
        for f in ups:
            if rng.random() < 0.5:
                cuts.add(f)
        cuts.add(beats[0])
        cuts.add(beats[-1])
        return sorted(cuts)
    return list(beats)


# ---- mood-driven choice -----------------------------------------------------

def blend_moods(scores_dict, confidence):
    items = list(scores_dict.items())
    if len(items) == 1:
        return [(items[0][0], 1.0)]
    ranked = sorted(items, key=lambda kv: -kv[1])
    if confidence >= 0.7:
        return [(ranked[0][0], 1.0)]
    (m1, s1), (m2, s2) = ranked[0], ranked[1]
    total = s1 + s2 if s1 + s2 > 0 else 1.0
    return [(m1, s1 / total), (m2, s2 / total)]


def section_blend(section):
    scores = section.get("scores")
    table = {m: scores[m] for m in MOODS if m in scores} if scores else {section["mood"]: 1.0}
    return blend_moods(table, section.get("confidence", 1.0))


def per_bar(song, rng, log):
    log("Per-bar dynamic mood+energy (creative randomization)")
    fps = song["fps"]
    bars = song["bar_times"]
    cuts = set()
    entries = []
    for i, t in enumerate(bars):
        section = next((s for s in song["sections"] if s["start"] <= t < s["end"]), song["sections"][-1])
        blend = section_blend(section)
        end = bars[i + 1] if i + 1 < len(bars) else t + 4
        values = [song["energy"][k] for k, bt in enumerate(song["beat_times"])
                  if t <= bt < end and k < len(song["energy"])]
        level = "high" if (mean(values) if values else 0.5) > 0.5 else "low"
        mood = blend[weighted_pick(rng, [w for _, w in blend])][0]
        pattern = rng.choice(PATTERN_POOLS[mood][level])
        lo, hi = int(t * fps), int(end * fps)
        bar_beats = [f for f in song["beat_frames"] if lo <= f < hi]
        bar_ups = [f for f in song["upbeat_frames"] if lo <= f < hi]
        if bar_beats:
            cuts.update(apply_cut_pattern(bar_beats, bar_ups, pattern, values or [0.5], [lo], rng))
        entries.append(f"{pattern}({mood[:3]},{level[0]})")
    if len(entries) <= 12:
        log("Bar patterns: " + " | ".join(entries))
    else:
        log(f"Bar patterns: {' | '.join(entries[:6])} ... {' | '.join(entries[-3:])} ({len(entries)} total)")
    return sorted(cuts), entries


def per_section(song, pattern_var, rng, log):
    log("Auto pattern per sezione (dynamic mood)")
    fps = song["fps"]
    cuts = set()
    for section in song["sections"]:
        pattern = MOOD_TO_PATTERN.get(section["mood"], pattern_var)
        lo, hi = int(section["start"] * fps), int(section["end"] * fps)
        inside = [k for k, f in enumerate(song["beat_frames"]) if lo <= f < hi]
        if not inside:
            continue
        result = apply_cut_pattern([song["beat_frames"][k] for k in inside],
                                   [f for f in song["upbeat_frames"] if lo <= f < hi], pattern,
                                   [song["energy"][k] for k in inside if k < len(song["energy"])],
                                   [f for f in song["bar_frames"] if lo <= f < hi], rng)
        log(f"  → {section['mood']} → {pattern}: {len(result)} cuts")
        cuts.update(result)
    return sorted(cuts)


# ---- refinement -------------------------------------------------------------

def sensitivity_scaling(cuts, sensitivity):
    factor = 2 ** ((sensitivity - 0.5) * 4)
    if factor < 1 and len(cuts) > 1:
        step = max(1, round(1 / factor))
        return cuts[::step], factor
    if factor > 1 and len(cuts) >= 2:
        k = round(factor - 1)
        if k > 0:
            out = []
            for a, b in zip(cuts, cuts[1:]):
                out.append(a)
                for j in range(1, k + 1):
                    out.append(int(a + j * (b - a) / (k + 1)))
            out.append(cuts[-1])
            return out, factor
    return list(cuts), factor


def humanize(cuts, song, intensity, slow_mode, rng, log):
    if len(cuts) < 3:
        return cuts
    ornament_p, skip_p = 0.45 * intensity, 0.18 * intensity
    ordered = sorted(cuts)
    cut_set = set(ordered)
    fps = song["fps"]
    bar_pool = sorted(set(song["bar_frames"]) - cut_set)
    beat_pool = sorted(set(song["beat_frames"]) - cut_set)
    sub_pool = sorted({int(t * fps) for t in song["subdivision_times"]} - cut_set)
    counts = {"bar": 0, "beat": 0, "sub": 0}
    skips = 0
    result = set()
    n = len(ordered)
    for p, c in enumerate(ordered):
        next_cut = ordered[p + 1] if p + 1 < n else c + 999
        if rng.random() < skip_p and 0 < p < n - 1:
            skips += 1
            continue
        result.add(c)
        energy = 0.5
        if song["beat_frames"]:
            i = nearest(song["beat_frames"], c)
            energy = song["energy"][i] if i < len(song["energy"]) else 0.5
        if energy < 0.4 or slow_mode:
            pool, counter = bar_pool, "bar"
        elif energy < 0.7:
            pool, counter = beat_pool, "beat"
        else:
            pool, counter = (sub_pool or beat_pool), "sub"
        if rng.random() < ornament_p:
            candidates = [f for f in pool if c < f < next_cut]
            if candidates:
                result.add(rng.choice(candidates))
                counts[counter] += 1
    out = sorted(result)
    log(f"Humanize (×{intensity:.2f}): bar={counts['bar']} beat={counts['beat']} sub={counts['sub']} "
        f"ornaments, -{skips} skips → {len(out)} cuts")
    return out


def flow_applies(song, slow_mode):
    return not slow_mode and bool(song["drops"] or song["buildups"] or any(v > 0.7 for v in song["vocal"]))


def flow(cuts, song, rng, log):
    fps = song["fps"]
    cut_set = set(cuts)
    bursts = 0
    for d in song["drops"]:
        for k in range(5):
            t = (d - 0.5) + (d - (d - 0.5)) * (k / 5)
            frame = int(t * fps)
            if frame > 0 and frame not in cut_set:
                cut_set.add(frame)
                bursts += 1
    builds = 0
    for start, end in song["buildups"]:
        duration = end - start
        if duration <= 0:
            continue
        lo, hi = int(start * fps), int(end * fps)
        candidates = [b for b in song["beat_frames"] if lo <= b <= hi and b not in cut_set]
        for b in candidates:
            progress = (b / fps - start) / duration
            # A beat frame listed twice is one cut: the counter counts new cuts.
            if rng.random() < 0.8 * progress and b not in cut_set:
                cut_set.add(b)
                builds += 1
    removed = 0
    kept = []
    for f in sorted(cut_set):
        voice = 0.5
        if song["beat_times"]:
            i = nearest(song["beat_times"], f / fps)
            voice = song["vocal"][i] if i < len(song["vocal"]) else 0.5
        if voice > 0.75 and rng.random() < 0.3:
            removed += 1
            continue
        kept.append(f)
    log(f"Flow: +{bursts} drop bursts, +{builds} build-up cuts, -{removed} vocal-respect → {len(kept)} cuts")
    return kept


def extend(cuts, clip_count, song, log):
    segments = len(cuts) - 1 if len(cuts) >= 2 else 0
    music_end = int(song["duration"] * song["fps"])
    out = list(cuts)
    if segments >= 1 and clip_count > segments:
        average = (cuts[-1] - cuts[0]) / segments
        if average > 0:
            needed = clip_count - segments
            added = 0
            for k in range(1, needed + 1):
                frame = cuts[-1] + round(average * k)
                if frame > music_end:
                    break
                out.append(frame)
                added += 1
            if added > 0:
                log(f"Extended timeline: +{added} segments (up to the end of the music)")
            if added < needed:
                log(f"{needed - added} clips do not fit the song: the video ends with the music")
    return out


def run_case(case):
    song, settings = case["song"], case["settings"]
    rng = job_generator(case["seed_text"])
    lines = []
    log = lines.append
    bar_patterns = None
    if "cuts" in case:
        pattern_cuts = case["cuts"]
    elif settings["per_bar_dynamic"] and song["sections"] and song["bar_times"]:
        pattern_cuts, bar_patterns = per_bar(song, rng, log)
    elif settings["auto_mood"] and song["sections"]:
        pattern_cuts = per_section(song, settings["pattern"], rng, log)
    else:
        log(f"Pattern: {settings['pattern']}")
        pattern_cuts = apply_cut_pattern(song["beat_frames"], song["upbeat_frames"], settings["pattern"],
                                         song["energy"], song["bar_frames"], rng)

    cuts, factor = sensitivity_scaling(pattern_cuts, settings["sensitivity"])
    slow_mode = settings["pattern"] in SLOW_PATTERNS
    log(f"Cut frames: {len(cuts)} (sens {settings['sensitivity']:.2f} ×{factor:.2f}), "
        f"Markers: {settings['marker_count']}, slow_mode={slow_mode}")
    if settings["humanize"]:
        cuts = humanize(cuts, song, settings["humanize_intensity"], slow_mode, rng, log)
    if flow_applies(song, slow_mode):
        cuts = flow(cuts, song, rng, log)
    cuts = extend(cuts, settings["clip_count"], song, log)
    return {"pattern_cut_frames": pattern_cuts, "bar_patterns": bar_patterns, "cut_frames": cuts,
            "log": lines}


# ---- generated cases --------------------------------------------------------

def make_song(gen):
    fps = gen.choice(STANDARD_FPS)
    # Mostly musical tempi; now and then one so fast that two beats share a frame.
    bpm = gen.uniform(2000, 4000) if gen.random() < 0.05 else gen.uniform(60, 190)
    period = 60 / bpm
    beat_count = gen.choice([0, 1, 2, 3, 5, 8] + [gen.randint(9, 80)] * 10)
    start = gen.choice([0.0, gen.uniform(0, 2)])
    jitter = gen.choice([0.0, 0.0, 0.02])
    beat_times = sorted(max(0.0, start + i * period + gen.uniform(-jitter, jitter))
                        for i in range(beat_count))
    bar_times = beat_times[::gen.randint(2, 7)]
    points = gen.choice(["quarter", 0, 1, 2, 3])
    if points == "quarter":
        bar_set = set(bar_times)
        sub_times = [t for t in beat_times if t not in bar_set]
    else:
        sub_times = [a + (b - a) * j / (points + 1)
                     for a, b in zip(beat_times, beat_times[1:]) for j in range(1, points + 1)]

    style = gen.choice(["uniform", "low", "high", "thresholds"])
    energy = []
    for _ in beat_times:
        if style == "uniform":
            energy.append(gen.random())
        elif style == "low":
            energy.append(gen.uniform(0.0, 0.45))
        elif style == "high":
            energy.append(gen.uniform(0.55, 1.0))
        else:
            energy.append(gen.choice([0.35, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9]))
    if energy and gen.random() < 0.1:
        energy = energy[:gen.randint(0, len(energy) - 1)]  # a short list: the rest counts as 0.5
    voice_style = gen.choice(["quiet", "quiet", "singing", "boundary"])
    vocal = []
    for _ in beat_times:
        if voice_style == "quiet":
            vocal.append(gen.uniform(0.0, 0.7))
        elif voice_style == "singing":
            vocal.append(gen.random())
        else:
            vocal.append(gen.choice([0.7, 0.71, 0.75, 0.76]))

    last_beat = beat_times[-1] if beat_times else 0.0
    duration = last_beat + gen.choice([0.0, gen.uniform(0.1, 10.0)])
    buildups = []
    for _ in range(gen.choice([0, 0, 1, 2])):
        s = gen.uniform(0, max(duration, 1.0))
        buildups.append([s, s + gen.choice([gen.uniform(0.5, 8.0)] * 4 + [0.0, -1.0])])
    drops = [gen.choice([gen.uniform(0, max(duration, 1.0)), 0.3, 0.0, 0.45])
             for _ in range(gen.choice([0, 0, 1, 2, 3]))]

    sections = []
    if gen.random() < 0.8 and duration > 0:
        bounds = sorted(gen.uniform(0, duration) for _ in range(gen.randint(0, 4)))
        bounds = [gen.choice([0.0, gen.uniform(0, 1.0)])] + bounds + [duration + gen.choice([0.0, 0.5])]
        for a, b in zip(bounds, bounds[1:]):
            if b <= a or gen.random() < 0.15:
                continue  # a dropped short section leaves a gap
            sections.append(make_section(gen, a, b))
    return {
        "fps": fps, "duration": duration, "beat_times": beat_times,
        "beat_frames": [int(t * fps) for t in beat_times],
        "upbeat_frames": [int(t * fps) for t in sub_times],
        "bar_times": bar_times, "bar_frames": [int(t * fps) for t in bar_times],
        "subdivision_times": sub_times, "energy": energy, "vocal": vocal,
        "buildups": buildups, "drops": drops, "sections": sections,
    }


def make_section(gen, start, end):
    section = {"start": start, "end": end, "mood": gen.choice(MOODS),
               "confidence": gen.choice([0.0, 0.5, 0.7, 1.0, gen.uniform(0.5, 1.0), gen.uniform(0.5, 0.7)])}
    kind = gen.choice(["full", "full", "full", "tie", "zeros", "absent", "failed"])
    if kind == "full":
        section["scores"] = {m: gen.random() for m in MOODS}
    elif kind == "tie":
        top = gen.random()
        section["scores"] = {m: gen.choice([top, gen.uniform(0, top)]) for m in MOODS}
    elif kind == "zeros":
        section["scores"] = {m: 0.0 for m in MOODS}
    elif kind == "failed":
        section["scores"] = {"energetic": 1.0}
    return section


def make_settings(gen):
    return {
        "pattern": gen.choice(USER_PATTERNS),
        "sensitivity": gen.choice([0.0, 0.25, 0.5, 0.5, 0.6, 1.0, 0.048, 0.17, 0.354, 0.646, 0.83, 0.952,
                                   gen.random(), gen.random()]),
        "humanize": gen.random() < 0.6,
        "humanize_intensity": gen.choice([0.0, 1.0, gen.random(), gen.random()]),
        "clip_count": gen.choice([0, 1, 3, gen.randint(0, 120)]),
        "marker_count": gen.randint(0, 300),
        "per_bar_dynamic": gen.random() < 0.5,
        "auto_mood": gen.random() < 0.5,
    }


def make_cut_list(gen, song):
    """A cut list as a pattern could give it: ascending, at times with repeated frames."""
    pool = sorted(set(song["beat_frames"]) | set(song["upbeat_frames"]))
    cuts = sorted(f for f in pool if gen.random() < gen.choice([0.3, 0.7, 1.0]))
    if cuts and gen.random() < 0.3:
        cuts = sorted(cuts + [gen.choice(cuts) for _ in range(gen.randint(1, 3))])
    return cuts


def make_case(gen, index, case_seed):
    song = make_song(gen)
    case = {"seed_text": f"case {case_seed}-{index}", "song": song, "settings": make_settings(gen)}
    if gen.random() < 0.4:
        case["cuts"] = make_cut_list(gen, song)
    case["expected"] = run_case(case)
    return case


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 400
    case_seed = int(sys.argv[2]) if len(sys.argv) > 2 else 20240611
    gen = random.Random(case_seed)
    json.dump({"cases": [make_case(gen, i, case_seed) for i in range(count)]}, sys.stdout)


if __name__ == "__main__":
    main()
