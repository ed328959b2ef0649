/*
 * Turns tracked beats into the grid the user asked for through a chain of steps, each working on
 * the beats the previous one left: refit to a given tempo, double or halve, move by half a beat,
 * then choose the position that starts a bar. correct_beat_grid runs the chain and collects the
 * log lines. Halving consults the bar start early, to decide which beats survive, and the bar
 * origin is worked out again at the end because the earlier steps renumber the beats.
 */
#include "analysis/beat_corrections.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <fmt/format.h>

#include "analysis/bars.h"
#include "analysis/beat_grid.h"

namespace kestrun {

namespace {

// The index of the beat nearest t, the earlier of two at equal distance;
// the beats are ascending and not empty.
std::size_t nearest_beat(const std::vector<double>& beats, double t) {
  // The first beat not before t; the nearest is either this one or the one just before it.
  const auto after = std::lower_bound(beats.begin(), beats.end(), t);
  if (after == beats.begin()) return 0;
  if (after == beats.end()) return beats.size() - 1;
  const auto before = after - 1;
  return t - *before <= *after - t ? static_cast<std::size_t>(before - beats.begin())
                                   : static_cast<std::size_t>(after - beats.begin());
}

// The built-in % keeps the sign of the value, so -1 % 4 is -1; this gives 3, which is usable as a
// beat residue. The divisor must be positive.
long long floor_mod(long long value, long long divisor) { return ((value % divisor) + divisor) % divisor; }

// The beat position of time t: that of the nearest beat inside the beats,
// counted on by the median interval beyond them, so that a time before the
// first beat or after the last still names the beat it would be.
long long beat_position(const std::vector<double>& beats, double t) {
  // With beats at 1.0, 1.5 and 2.0 s the period is 0.5 s: a time of 0.0 s gives position -2 and
  // 3.0 s gives 4. A single beat has period 0, so both extrapolations are skipped and the result
  // is 0. The beats must not be empty.
  const double period = median_of(consecutive_differences(beats));
  const auto last = static_cast<long long>(beats.size()) - 1;
  if (period > 0.0 && t < beats.front() - period / 2) return -std::llround((beats.front() - t) / period);
  if (period > 0.0 && t > beats.back() + period / 2) return last + std::llround((t - beats.back()) / period);
  return static_cast<long long>(nearest_beat(beats, t));
}

// For each downbeat within half a beat of a beat, the position of that beat
// modulo `modulus`; the counts by residue.
std::vector<std::size_t> downbeat_votes(const std::vector<double>& beats,
                                        const std::vector<double>& downbeats, long long modulus) {
  std::vector<std::size_t> votes(static_cast<std::size_t>(modulus), 0);
  if (beats.empty()) return votes;
  const double period = median_of(consecutive_differences(beats));
  for (double downbeat : downbeats) {
    const std::size_t at = nearest_beat(beats, downbeat);
    // A downbeat far from every beat, such as one in a stretch without beats, would otherwise vote
    // for whichever beat happens to be nearest.
    if (period > 0.0 && std::abs(beats[at] - downbeat) > period / 2) continue;
    ++votes[static_cast<std::size_t>(floor_mod(static_cast<long long>(at), modulus))];
  }
  return votes;
}

// The residue most votes agree on; the smallest of those that tie.
std::size_t most_voted(const std::vector<std::size_t>& votes) {
  // max_element returns the first maximum, so votes that are all zero give residue 0.
  return static_cast<std::size_t>(std::max_element(votes.begin(), votes.end()) - votes.begin());
}

// Replaces the beats by an evenly spaced grid; the tracked beats only decide its phase.
std::vector<double> refitted_grid(const std::vector<double>& beats, double bpm, double duration_s,
                                  std::vector<std::string>& log) {
  const double period = 60.0 / bpm;
  const GridPhase fit = best_grid_phase(beats, period);
  // The number of grid beats up to the end of the audio: at 120 BPM with phase 0.1 s and 10 s of
  // audio, 9.9 / 0.5 truncates to 19, so 20 beats, the last at 9.6 s.
  const auto count = static_cast<long long>(std::trunc((duration_s - fit.phase_s) / period)) + 1;
  std::vector<double> grid;
  for (long long i = 0; i < count; ++i) grid.push_back(fit.phase_s + static_cast<double>(i) * period);
  // Without beats best_grid_phase returns phase 0 and a placeholder error of 1e9 s, so this line
  // leaves the fit out.
  if (beats.empty()) {
    log.push_back(
        fmt::format("Beat grid at {:.1f} BPM as given: {} beats @ {:.0f}ms from 0ms (no beats to fit)", bpm,
                    grid.size(), period * 1000));
  } else {
    log.push_back(
        fmt::format("Beat grid refitted at {:.1f} BPM as given: {} beats @ {:.0f}ms, phase {:.0f}ms, fit "
                    "{:.0f}ms",
                    bpm, grid.size(), period * 1000, fit.phase_s * 1000, fit.error_s * 1000));
  }
  return grid;
}

// Puts a beat midway between each pair: 0, 0.5 and 1.0 s become 0, 0.25, 0.5, 0.75 and 1.0 s, plus
// 1.25 s if the audio lasts that long. A single beat stays alone.
std::vector<double> doubled(const std::vector<double>& beats, double duration_s) {
  std::vector<double> result;
  for (std::size_t i = 0; i < beats.size(); ++i) {
    result.push_back(beats[i]);
    if (i + 1 < beats.size()) result.push_back((beats[i] + beats[i + 1]) / 2);
  }
  // The beat after the last one, when the audio goes on that long.
  if (beats.size() >= 2) {
    const double tail = beats.back() + (beats.back() - beats[beats.size() - 2]) / 2;
    if (tail <= duration_s) result.push_back(tail);
  }
  return result;
}

// Keeps every other beat, starting at index parity, which is 0 or 1.
std::vector<double> halved(const std::vector<double>& beats, std::size_t parity) {
  std::vector<double> result;
  for (std::size_t i = parity; i < beats.size(); i += 2) result.push_back(beats[i]);
  return result;
}

// Every beat half way to the next; the last by half the interval before it.
std::vector<double> shifted_half(const std::vector<double>& beats, double duration_s) {
  std::vector<double> result;
  for (std::size_t i = 0; i + 1 < beats.size(); ++i) result.push_back((beats[i] + beats[i + 1]) / 2);
  if (beats.size() >= 2) {
    const double last = beats.back() + (beats.back() - beats[beats.size() - 2]) / 2;
    // A last beat pushed past the end of the audio is dropped, so the result can be one beat
    // shorter than the input.
    if (last <= duration_s) result.push_back(last);
  }
  return result;
}

// Which of the two halves of the beats a halving keeps: the one the bar start
// falls on.
std::size_t halving_parity(const std::vector<double>& beats, const std::vector<double>& downbeats,
                           const BeatCorrections& corrections) {
  if (beats.empty()) return 0;
  // A typed bar start takes precedence over the downbeats. If it names beat 5 the parity is 1, so
  // beats 1, 3, 5 and so on survive and a bar can still start there.
  if (corrections.first_downbeat_s) {
    return static_cast<std::size_t>(floor_mod(beat_position(beats, *corrections.first_downbeat_s), 2));
  }
  // Voting modulo 2 finds the half that holds more downbeats; a tie keeps the first beat's half.
  if (corrections.bars_from_downbeats && !downbeats.empty())
    return most_voted(downbeat_votes(beats, downbeats, 2));
  return 0;
}

// Returns the beat position, modulo the beats per bar, at which bars start, by the same precedence
// as halving_parity. Without a bar start correction it is 0 and nothing is logged.
std::size_t bar_origin(const std::vector<double>& beats, const std::vector<double>& downbeats,
                       const BeatCorrections& corrections, int beats_per_bar, std::vector<std::string>& log) {
  const long long per_bar = beats_per_bar;
  if (corrections.first_downbeat_s) {
    const double t = *corrections.first_downbeat_s;
    if (beats.empty()) {
      log.push_back(fmt::format("⚠ Bar start at {:.2f}s: there are no beats to start a bar on", t));
      return 0;
    }
    // Reducing the position extends the bars both ways from the chosen beat: position 5 with 4
    // beats per bar gives origin 1, so beat 1 starts a bar too. With very few beats the origin can
    // lie past the last one, for example position -1 gives 3.
    const auto origin = static_cast<std::size_t>(floor_mod(beat_position(beats, t), per_bar));
    const std::vector<double> bars = bar_times_from(beats, beats_per_bar, origin);
    log.push_back(
        fmt::format("Bars start at the beat nearest {:.2f}s, every {} beats both ways: first bar at {:.2f}s",
                    t, beats_per_bar, bars.empty() ? beats.front() : bars.front()));
    return origin;
  }
  if (corrections.bars_from_downbeats) {
    if (downbeats.empty() || beats.empty()) {
      log.emplace_back("⚠ Bars from downbeats: the tracker gave no downbeats — bars start at the first beat");
      return 0;
    }
    const std::vector<std::size_t> votes = downbeat_votes(beats, downbeats, per_bar);
    const std::size_t origin = most_voted(votes);
    const std::vector<double> bars = bar_times_from(beats, beats_per_bar, origin);
    // The total counts downbeats that were too far from a beat to vote as well.
    log.push_back(
        fmt::format("Bars from downbeats: {} of {} downbeats fall on bar starts, the first at {:.2f}s",
                    votes[origin], downbeats.size(), bars.empty() ? beats.front() : bars.front()));
    return origin;
  }
  return 0;
}

}  // namespace

BeatCorrections beat_corrections_of(const GenerationSettings& settings) {
  BeatCorrections corrections;
  corrections.tempo_scale = settings.tempo_scale_var;
  corrections.shift = settings.beat_shift_var;
  corrections.first_downbeat_s = settings.first_downbeat_var;
  corrections.bars_from_downbeats = settings.bars_from_downbeats_var;
  corrections.bpm = settings.bpm_var;
  return corrections;
}

CorrectedGrid correct_beat_grid(const std::vector<double>& beats, const std::vector<double>& downbeats,
                                const BeatCorrections& corrections, int beats_per_bar,
                                double analysed_duration_s) {
  // Checked before any step, because the beats per bar serve as a divisor and as the size of the
  // vote table.
  if (beats_per_bar < 1)
    throw std::invalid_argument(fmt::format("{} beats per bar is not a bar", beats_per_bar));
  CorrectedGrid result;
  result.beats = beats;
  auto& log = result.log_lines;
  if (corrections.bpm) result.beats = refitted_grid(beats, *corrections.bpm, analysed_duration_s, log);
  // The scale applies on top of a typed tempo: 120 BPM doubled gives a 240 BPM grid.
  if (corrections.tempo_scale == TempoScale::doubled) {
    result.beats = doubled(result.beats, analysed_duration_s);
    log.push_back(
        fmt::format("Tempo ×2: {} beats ({:.1f} BPM)", result.beats.size(), tempo_bpm(result.beats)));
  } else if (corrections.tempo_scale == TempoScale::halved) {
    // The parity has to be taken from the beats before halving, since it indexes that list. The
    // log line counts from 1, hence parity + 1.
    const std::size_t parity = halving_parity(result.beats, downbeats, corrections);
    result.beats = halved(result.beats, parity);
    log.push_back(fmt::format("Tempo ×½: {} beats ({:.1f} BPM), every other beat from beat {}",
                              result.beats.size(), tempo_bpm(result.beats), parity + 1));
  }
  // shifted_half returns nothing for fewer than two beats, so this branch keeps a lone beat from
  // being lost.
  if (corrections.shift == BeatShift::half && result.beats.size() < 2) {
    log.emplace_back("⚠ Half-beat shift: fewer than two beats, nothing to move");
  } else if (corrections.shift == BeatShift::half) {
    // Measured before the move, from the intervals the shift is made of: a median of 0.5 s is
    // logged as +250ms.
    const double half_ms = median_of(consecutive_differences(result.beats)) / 2 * 1000;
    result.beats = shifted_half(result.beats, analysed_duration_s);
    log.push_back(
        fmt::format("Beats moved half a beat later (+{:.0f}ms): {} beats", half_ms, result.beats.size()));
  }
  // Must come last: the origin refers to positions in the final list, and doubling, halving or
  // refitting changes which beat has which position.
  result.bar_origin = bar_origin(result.beats, downbeats, corrections, beats_per_bar, log);
  return result;
}

}  // namespace kestrun
