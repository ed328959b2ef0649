#pragma once

// The mood of a stretch of music, and of every section of a song.

#include <array>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "analysis/song_sections.h"
#include "app/core/audio_signal.h"
#include "app/core/moods.h"
#include "app/core/types.h"
#include "media/ff_tool.h"

namespace kestrun {

// Scores of the six moods, each in [0, 1], in the order of MOOD_KEY_TABLE.
using MoodScores = std::array<double, 6>;

struct MoodAnalysis {
  Mood mood = Mood::energetic;  // the best score; the earlier mood on a tie
  double confidence = 0.5;      // 0.5 (a tie) to 1.0 (a lead of 0.075 or more)
  MoodScores scores{};
};

// The mood of a run of mono samples at `sample_rate` Hz (full scale -1 to 1):
// ten measures of tempo, level, spectrum, onsets and harmonic share, each
// brought to [0, 1], weighted into six mood scores. Logs nothing and catches
// nothing: the building blocks throw std::invalid_argument on a stretch too
// short for them.
MoodAnalysis analyze_mood(std::span<const float> y, double sample_rate);

// Computes the mood of one stretch; analyze_mood unless a test injects another.
using MoodAnalyzer = std::function<MoodAnalysis(std::span<const float> y, double sample_rate)>;

// One record per section, in order. A section of under one second of samples
// gets ("energetic", 0.0) without scores; one whose analysis fails logs
// "Mood detection failed for section {start:.1f}-{end:.1f}: {error}" and gets
// ("energetic", 0.0) with the single score "energetic" 1.0. Then logs
// "  Section {start:.1f}-{end:.1f}s → {MOOD} ({confidence:.2f})" for every
// record.
// The sections are analysed at once on the work pool: `analyze` may run on
// several threads at a time, in no set order.
std::vector<SectionMood> detect_section_moods(const AudioSignal& signal,
                                              const std::vector<SongSection>& sections,
                                              const LogSink& log_fn = {},
                                              const MoodAnalyzer& analyze = analyze_mood);

// The same for a file, decoded to mono at 22050 Hz. When it cannot be
// decoded, logs "Audio load failed: {error}" and gives every section
// ("energetic", 0.0) without scores, with no further lines. Throws
// KestrunError "ToolStartError" when ffmpeg cannot be started.
std::vector<SectionMood> detect_section_moods(const std::string& audio_path,
                                              const std::vector<SongSection>& sections,
                                              const LogSink& log_fn = {},
                                              const ToolLocator& tools = system_tool_locator());

namespace detail {

// What analyze_mood measures of a stretch, each summarised over all frames
// (hop 512, window 2048): the scales the mood terms' divisors assume.
struct MoodFeatures {
  double tempo_bpm = 0.0;     // the standard beat tracker's tempo; 0 without onsets
  double rms_mean = 0.0;      // full scale 1
  double rms_std = 0.0;       // population form
  double centroid_hz = 0.0;   // mean spectral centroid
  double contrast_db = 0.0;   // mean spectral contrast over all bands and frames
  double flatness = 0.0;      // mean spectral flatness, 0 to 1
  double onset_mean = 0.0;    // onset strength: mean over mel bands of the dB rises
  double onset_std = 0.0;     // population form
  double hp_ratio = 0.0;      // mean square of the harmonic part over that of the percussive part
  double bandwidth_hz = 0.0;  // mean spectral bandwidth
};

// The ten terms of the mood scores, each clipped to [0, 1].
struct MoodTerms {
  double bpm_norm = 0.0;       // (tempo - 60) / 140
  double rms_norm = 0.0;       // rms_mean / 0.15
  double rms_var = 0.0;        // rms_std / 0.08
  double centroid_norm = 0.0;  // centroid / 5000 Hz
  double contrast_norm = 0.0;  // contrast / 30 dB
  double flatness_norm = 0.0;  // flatness / 0.3
  double onset_norm = 0.0;     // onset_mean / 15
  double onset_var = 0.0;      // onset_std / 10
  double hp_norm = 0.0;        // hp_ratio / 10
  double bw_norm = 0.0;        // bandwidth / 3000 Hz
};

MoodFeatures mood_features(std::span<const float> y, double sample_rate);

MoodTerms mood_terms(const MoodFeatures& features);

// Each mood's weighted sum of six terms or their complements; the weights of
// a mood add up to 1.
MoodScores mood_scores(const MoodTerms& terms);

// The best mood (the earlier one on a tie) and the confidence
// min(1, (best - second best) / 0.15 + 0.5).
MoodAnalysis mood_from_scores(const MoodScores& scores);

}  // namespace detail

}  // namespace kestrun
