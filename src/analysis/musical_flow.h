#pragma once

// The flow of a song: build-ups (stretches where its onset activity keeps
// rising), drops (where each rise ends) and, per beat, how likely a voice is
// present.

#include <string>
#include <utility>
#include <vector>

#include "analysis/song_spectra.h"
#include "app/core/audio_signal.h"
#include "app/core/types.h"
#include "media/ff_tool.h"

namespace kestrun {

struct BuildupsAndDrops {
  // (start, end) seconds, ascending, each at least 2 s long, not overlapping.
  std::vector<std::pair<double, double>> buildup_ranges;
  // One per build-up, its end.
  std::vector<double> drop_times;
};

// Build-ups and drops of the song's onset strength smoothed over about 3 s.
// Logs "Build-ups: {count} | Drops: {count}"; any failure (an unreadable
// file included) is caught, logged as "Build-up/drop detection failed:
// {error}" and gives two empty lists. log_fn may be empty.
BuildupsAndDrops detect_buildup_drops(const std::string& audio_path, const LogSink& log_fn,
                                      const ToolLocator& tools = system_tool_locator());
BuildupsAndDrops detect_buildup_drops(const AudioSignal& song, const LogSink& log_fn);
BuildupsAndDrops detect_buildup_drops(const AudioSignal& song, const SongSpectra& spectra,
                                      const LogSink& log_fn);

// Per beat, in [0, 1]: the RMS of the harmonic part (separated with a margin
// of 4) band-passed to 300-3000 Hz, times one minus the spectral flatness of
// the whole song, smoothed over about 1 s and divided by its largest value.
// Empty for no beats, without decoding or logging. Logs "Vocal presence:
// range {min}-{max}"; any other failure is caught, logged as "Vocal
// detection failed: {error}" and gives 0.5 for every beat.
std::vector<double> detect_vocal_probability_per_beat(const std::string& audio_path,
                                                      const std::vector<double>& beats_list,
                                                      const LogSink& log_fn,
                                                      const ToolLocator& tools = system_tool_locator());
std::vector<double> detect_vocal_probability_per_beat(const AudioSignal& song,
                                                      const std::vector<double>& beats_list,
                                                      const LogSink& log_fn);
// With the song's spectra already computed (the voice's harmonic part
// included).
std::vector<double> detect_vocal_probability_per_beat(const AudioSignal& song, const SongSpectra& spectra,
                                                      const std::vector<double>& beats_list,
                                                      const LogSink& log_fn);

namespace detail {

// The walk over the slope from frame 1 on: a build-up starts at the first
// frame above the threshold (strictly) and ends at the next frame at or
// below it, kept when it lasts at least 2 s; one still open at the end is
// dropped. Times are frame times at `sample_rate`.
BuildupsAndDrops buildup_walk(const std::vector<double>& slope, double threshold, int sample_rate);

// The build-up walk over an onset curve (one value per analysis frame):
// smoothed, its slope, the threshold max(0.001, std(slope) / 2), and the
// rises longer than 2 s that end before the last frame.
BuildupsAndDrops buildups_from_onset(const std::vector<double>& onset, int sample_rate);

// The vocal score curve before it is read at the beats: RMS x (1 -
// flatness) over the shorter of the two, smoothed over about 1 s and divided
// by its maximum when that is above 0.
std::vector<double> vocal_curve(const std::vector<float>& band_rms, const std::vector<double>& flatness,
                                int sample_rate);

}  // namespace detail

}  // namespace kestrun
