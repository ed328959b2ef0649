#pragma once

// The energy map: how busy the music is at each beat, from 0 (the least
// active beat of the song) to 1 (the most active), from seven spectral
// features rather than loudness alone.

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "analysis/song_spectra.h"
#include "app/core/audio_signal.h"
#include "app/core/types.h"
#include "media/ff_tool.h"

namespace kestrun {

// One value in [0, 1] per beat time (seconds from the start of the song), in
// beat order; empty for no beats, without decoding. Logs
// "KS 7-feature energy map: {count} values, range {min}-{max}" when it gets
// to the end (log_fn may be empty). A failure to decode the file, to
// separate it, or to compute its spectral contrast or chroma is thrown; one
// of the other five features failing makes every beat 0.5.
std::vector<double> compute_energy_map_ks(const std::string& audio_path,
                                          const std::vector<double>& beats_list, const LogSink& log_fn,
                                          const ToolLocator& tools = system_tool_locator());
// The same on the decoded song (mono, at its own rate).
std::vector<double> compute_energy_map_ks(const AudioSignal& song, const std::vector<double>& beats_list,
                                          const LogSink& log_fn);
// The same with the song's spectra already computed (the percussive part
// included).
std::vector<double> compute_energy_map_ks(const AudioSignal& song, const SongSpectra& spectra,
                                          const std::vector<double>& beats_list, const LogSink& log_fn);

namespace detail {

// The seven feature curves, one value per analysis frame: onset strength,
// spectral centroid, mean spectral contrast, spectral bandwidth, spectral
// flatness, chroma change, RMS of the percussive part.
inline constexpr std::size_t kEnergyFeatureCount = 7;
using EnergyFeatures = std::array<std::vector<double>, kEnergyFeatureCount>;

// Their weights in the activity curve, in the same order; they add up to 1.
inline constexpr std::array<double, kEnergyFeatureCount> kEnergyFeatureWeights = {0.20, 0.15, 0.15, 0.10,
                                                                                  0.10, 0.15, 0.15};

// A guarded feature: the computed curve, or a single 0 when the computation
// throws or gives no frames.
std::vector<double> guarded_curve(const std::function<std::vector<double>()>& compute);

EnergyFeatures energy_features(const AudioSignal& song, const SongSpectra& spectra);

// From the curves to the per-beat values: all cut to the shortest, each
// divided by its maximum (when above 0), weighted and summed, smoothed over
// about 2 s, read at the first frame at or after each beat and normalised
// over the beats (0.5 each when all are equal). 0.5 for every beat when a
// curve is empty.
std::vector<double> energy_from_features(const EnergyFeatures& features,
                                         const std::vector<double>& beats_list, int sample_rate);

}  // namespace detail

}  // namespace kestrun
