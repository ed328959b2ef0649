#include "cuts/cut_patterns.h"

#include <algorithm>
#include <optional>
#include <set>

namespace kestrun {

namespace {

using Frames = std::vector<long long>;

Frames ascending_distinct(Frames frames) {
  std::sort(frames.begin(), frames.end());
  frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
  return frames;
}

// Beat and upbeat frames together, ascending, without duplicates.
Frames marker_union(const Frames& beats, const Frames& upbeats) {
  Frames all = beats;
  all.insert(all.end(), upbeats.begin(), upbeats.end());
  return ascending_distinct(std::move(all));
}

// The frames at positions 0, step, 2 * step, ... in input order.
Frames every_nth(const Frames& frames, std::size_t step) {
  Frames picked;
  for (std::size_t i = 0; i < frames.size(); i += step) picked.push_back(frames[i]);
  return picked;
}

// Dense first half (every marker up to the middle beat), then every second
// beat after it.
Frames fast_to_slow(const Frames& beats, const Frames& upbeats) {
  const std::size_t middle = beats.size() / 2;
  const long long middle_frame = beats[middle];
  Frames cuts;
  for (long long f : marker_union(beats, upbeats)) {
    if (f <= middle_frame) cuts.push_back(f);
  }
  for (std::size_t i = middle; i < beats.size(); i += 2) {
    if (beats[i] > middle_frame) cuts.push_back(beats[i]);
  }
  return ascending_distinct(std::move(cuts));
}

// Every second beat before the middle beat, then every marker after it; the
// middle beat itself is never a cut.
Frames slow_to_fast(const Frames& beats, const Frames& upbeats) {
  const std::size_t middle = beats.size() / 2;
  const long long middle_frame = beats[middle];
  Frames cuts;
  for (std::size_t i = 0; i < middle; i += 2) cuts.push_back(beats[i]);
  for (long long f : marker_union(beats, upbeats)) {
    if (f > middle_frame) cuts.push_back(f);
  }
  return ascending_distinct(std::move(cuts));
}

// Density rising by quarters of the beat list: every fourth beat, every second
// beat, then every beat, with the upbeats of the last quarter on top. The
// tests use the beat's position in the whole list.
Frames buildup(const Frames& beats, const Frames& upbeats) {
  const std::size_t n = beats.size();
  const std::size_t quarter = n / 4;
  Frames cuts;
  for (std::size_t i = 0; i < n; ++i) {
    const bool cut = i < quarter ? i % 4 == 0 : i < 2 * quarter ? i % 2 == 0 : true;
    if (cut) cuts.push_back(beats[i]);
  }
  if (3 * quarter < n) {
    const long long from = beats[3 * quarter];
    for (long long f : upbeats) {
      if (f >= from) cuts.push_back(f);
    }
  }
  return ascending_distinct(std::move(cuts));
}

// One bar as the energy map sees it.
struct BarBeats {
  double energy = 0.5;  // mean energy of its beats that have a value
  Frames inner_beats;   // its beats after the bar start that are no bar start
};

// Beats f with start <= f < end (no end for the last bar).
BarBeats bar_beats(const Frames& beats, const std::vector<double>& energy,
                   const std::set<long long>& bar_starts, long long start,
                   std::optional<long long> end) {
  BarBeats bar;
  double sum = 0.0;
  std::size_t valued = 0;
  for (std::size_t g = 0; g < beats.size(); ++g) {
    const long long f = beats[g];
    if (f < start || (end && f >= *end)) continue;
    if (g < energy.size()) {
      sum += energy[g];
      ++valued;
    }
    if (f > start && !bar_starts.contains(f)) bar.inner_beats.push_back(f);
  }
  if (valued > 0) bar.energy = sum / static_cast<double>(valued);
  return bar;
}

// Bars a bar of this energy must lie after the last chosen bar.
long long energy_gap(double energy) {
  if (energy > 0.6) return 1;
  if (energy > 0.35) return 2;
  return 3;
}

// Bar starts thinned by the energy of each bar: loud bars are taken at once,
// middling ones two bars after the last chosen one, quiet ones three; very loud
// bars bring their inner beats along. The first and last bar always cut.
Frames energy_map(const Frames& beats, const std::vector<double>& energy, const Frames& bars) {
  if (bars.size() < 2 || energy.empty()) return bars;
  const std::set<long long> bar_starts(bars.begin(), bars.end());
  Frames cuts;
  long long last = -1000000000;  // no bar chosen yet
  for (std::size_t i = 0; i < bars.size(); ++i) {
    const std::optional<long long> end =
        i + 1 < bars.size() ? std::optional<long long>(bars[i + 1]) : std::nullopt;
    const BarBeats bar = bar_beats(beats, energy, bar_starts, bars[i], end);
    const auto index = static_cast<long long>(i);
    if (index - last < energy_gap(bar.energy)) continue;
    cuts.push_back(bars[i]);
    if (bar.energy > 0.8) cuts.insert(cuts.end(), bar.inner_beats.begin(), bar.inner_beats.end());
    last = index;
  }
  cuts.push_back(bars.front());
  cuts.push_back(bars.back());
  return ascending_distinct(std::move(cuts));
}

// Each beat cuts with chance 0.8 and each upbeat with chance 0.5; one draw per
// frame, always. The first and last beat always cut.
Frames random_energy_fast(const Frames& beats, const Frames& upbeats, JobRandom& rng) {
  Frames cuts;
  for (long long f : beats) {
    if (rng.uniform() < 0.8) cuts.push_back(f);
  }
  for (long long f : upbeats) {
    if (rng.uniform() < 0.5) cuts.push_back(f);
  }
  cuts.push_back(beats.front());
  cuts.push_back(beats.back());
  return ascending_distinct(std::move(cuts));
}

}  // namespace

std::vector<long long> apply_cut_pattern(const std::vector<long long>& beat_frames,
                                         const std::vector<long long>& upbeat_frames, CutPattern pattern,
                                         const std::vector<double>& energy_data,
                                         const std::vector<long long>& bar_frames, JobRandom& rng) {
  if (beat_frames.empty()) return {};
  switch (pattern) {
    case CutPattern::every_beat:
      return beat_frames;
    case CutPattern::beat_upbeat:
      return marker_union(beat_frames, upbeat_frames);
    case CutPattern::half_time:
      return every_nth(beat_frames, 2);
    case CutPattern::wedding:
      return every_nth(beat_frames, 4);
    case CutPattern::every_bar:
      return bar_frames;
    case CutPattern::fast_to_slow:
      return fast_to_slow(beat_frames, upbeat_frames);
    case CutPattern::slow_to_fast:
      return slow_to_fast(beat_frames, upbeat_frames);
    case CutPattern::buildup:
      return buildup(beat_frames, upbeat_frames);
    case CutPattern::energy_map:
      return energy_map(beat_frames, energy_data, bar_frames);
    case CutPattern::random_energy_fast:
      return random_energy_fast(beat_frames, upbeat_frames, rng);
  }
  return beat_frames;
}

}  // namespace kestrun
