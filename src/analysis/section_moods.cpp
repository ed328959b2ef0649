/*
 * Turns a stretch of music into one of six moods, and does so for the sections of a song. Samples
 * pass through four steps in a fixed order: measured features, terms clipped to [0, 1], weighted
 * scores, then the winner with its confidence. The signal overload of detect_section_moods cuts
 * out each section's samples, runs the analyses as pool tasks that write to slots by index, and
 * logs once they are done. The file overload decodes first and hands over to it. Scores are
 * matched to moods by position alone, so their order has to follow MOOD_KEY_TABLE.
 */
#include "analysis/section_moods.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include <fmt/format.h>
#include <Eigen/Core>

#include "analysis/beat_trackers.h"
#include "app/core/errors.h"
#include "app/core/work_pool.h"
#include "dsp/beat_track.h"
#include "dsp/hpss.h"
#include "dsp/mel.h"
#include "dsp/onset.h"
#include "dsp/rms.h"
#include "dsp/spectral.h"
#include "dsp/stft.h"
#include "media/audio_decode.h"

namespace kestrun {

namespace {

struct MeanStd {
  double mean = 0.0;
  double std = 0.0;  // population form
};

// Two passes, the mean first and then the squared distances from it, divided by n and not n - 1:
// {1, 3} gives mean 2 and std 1. Empty input gives zeros instead of dividing by zero.
template <class Values>
MeanStd mean_std(const Values& values) {
  MeanStd result;
  if (values.empty()) return result;
  const auto n = static_cast<double>(values.size());
  for (const auto v : values) result.mean += static_cast<double>(v);
  result.mean /= n;
  double squares = 0.0;
  for (const auto v : values)
    squares += (static_cast<double>(v) - result.mean) * (static_cast<double>(v) - result.mean);
  result.std = std::sqrt(squares / n);
  return result;
}

double mean_square(const std::vector<float>& values) {
  if (values.empty()) return 0.0;
  double sum = 0.0;
  for (const float v : values) sum += static_cast<double>(v) * static_cast<double>(v);
  return sum / static_cast<double>(values.size());
}

double clip01(double value) { return std::clamp(value, 0.0, 1.0); }

// A media program that cannot be started ends the job rather than giving
// neutral values.
bool is_tool_start_failure(const std::exception& error) {
  // The pointer form of dynamic_cast gives null for foreign exception types, so those count as
  // ordinary failures.
  const auto* own = dynamic_cast<const KestrunError*>(&error);
  return own != nullptr && own->kind() == ErrorKind::tool_start;
}

void log_line(const LogSink& log_fn, const std::string& line) {
  if (log_fn) log_fn(line);
}

// Changes ASCII letters only, whatever the locale: "epic" becomes "EPIC", other bytes stay.
std::string upper(std::string_view key) {
  std::string text(key);
  for (char& c : text) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return text;
}

// The neutral record: confidence 0 and an empty score map, which tells it apart from an analysed
// section, whose confidence is at least 0.5.
SectionMood unscored(const SongSection& section) {
  return {section.start, section.end, "energetic", 0.0, {}};
}

SectionMood section_record(const SongSection& section, const MoodAnalysis& analysis) {
  SectionMood record{section.start, section.end, std::string(key_of(analysis.mood)), analysis.confidence, {}};
  // Row i of the table names score i, so the table must not have more rows than MoodScores has
  // entries.
  for (std::size_t i = 0; i < MOOD_KEY_TABLE.size(); ++i) {
    record.scores.emplace(std::string(MOOD_KEY_TABLE[i].key), analysis.scores[i]);
  }
  return record;
}

// The samples from int(start * rate) up to, not including, int(end * rate),
// within the signal.
std::span<const float> section_samples(const AudioSignal& signal, const SongSection& section) {
  const auto n = static_cast<double>(signal.samples.size());
  const auto at = [&](double t) {
    // Clamped while still a double, because converting a negative or too large double to size_t is
    // undefined. At 22050 Hz, 1.5 s gives sample 33075; a time past the end gives n.
    const double index = std::trunc(t * signal.sample_rate);
    return static_cast<std::size_t>(std::clamp(index, 0.0, n));
  };
  const std::size_t begin = at(section.start);
  // An end before the start gives an empty span; without the max, end - begin would wrap around to
  // a huge length.
  const std::size_t end = std::max(begin, at(section.end));
  return std::span<const float>(signal.samples).subspan(begin, end - begin);
}

}  // namespace

namespace detail {

MoodFeatures mood_features(std::span<const float> y, double sample_rate) {
  MoodFeatures f;

  // One STFT serves the mel bands, the spectral measures and the separation;
  // one dB mel spectrogram serves both onset envelopes: the tracker's
  // (median over bands) and the mean one the terms use.
  const dsp::HpssParams separation;
  // The same parameters are passed for both parts, so the harmonic and percussive signals compared
  // in hp_ratio come from one setting.
  const dsp::SharedHpss spectra = dsp::hpss_shared(y, separation, separation);
  const Eigen::MatrixXf& magnitude = spectra.magnitude;
  const dsp::OnsetParams onset_params;
  const Eigen::MatrixXf mel_db =
      dsp::power_to_db(dsp::mel_spectrogram_from_magnitude(magnitude, sample_rate, onset_params.mel));
  // Differs from the envelope below only in the onset parameters; this one serves the tempo alone,
  // the other the onset statistics.
  const std::vector<float> tracker_envelope = dsp::onset_strength_from_db(mel_db, dsp::beat_onset_params());
  f.tempo_bpm = dsp::beat_track_onsets(tracker_envelope, sample_rate).tempo_bpm;
  const MeanStd onset = mean_std(dsp::onset_strength_from_db(mel_db, onset_params));
  f.onset_mean = onset.mean;
  f.onset_std = onset.std;

  const MeanStd level = mean_std(dsp::rms(y));
  f.rms_mean = level.mean;
  f.rms_std = level.std;

  // Kept in a variable because the bandwidth is measured around these same per-frame centroids.
  const std::vector<double> centroid = dsp::spectral_centroid(magnitude, sample_rate);
  f.centroid_hz = mean_std(centroid).mean;
  f.bandwidth_hz = mean_std(dsp::spectral_bandwidth(magnitude, sample_rate, centroid)).mean;
  f.contrast_db = dsp::spectral_contrast(magnitude, sample_rate).mean();
  f.flatness = mean_std(dsp::spectral_flatness(magnitude)).mean;

  // The small addend keeps the ratio finite when the percussive part is silent. With both parts
  // silent the ratio is 0, not NaN.
  f.hp_ratio = mean_square(spectra.harmonic) / (mean_square(spectra.percussive) + 1e-10);
  return f;
}

// Dividing by a fixed scale and clipping makes unlike units comparable. A tempo of 130 gives (130
// - 60) / 140 = 0.5; 200 or more gives 1, and a tempo of 0 gives a negative value that is clipped
// to 0.
MoodTerms mood_terms(const MoodFeatures& f) {
  return {
      .bpm_norm = clip01((f.tempo_bpm - 60.0) / 140.0),
      .rms_norm = clip01(f.rms_mean / 0.15),
      .rms_var = clip01(f.rms_std / 0.08),
      .centroid_norm = clip01(f.centroid_hz / 5000.0),
      .contrast_norm = clip01(f.contrast_db / 30.0),
      .flatness_norm = clip01(f.flatness / 0.3),
      .onset_norm = clip01(f.onset_mean / 15.0),
      .onset_var = clip01(f.onset_std / 10.0),
      .hp_norm = clip01(f.hp_ratio / 10.0),
      .bw_norm = clip01(f.bandwidth_hz / 3000.0),
  };
}

// A complement (1 - x) rewards a low measure. As the terms lie in [0, 1] and each mood's weights
// add up to 1, the scores stay in [0, 1] too; a changed weight must be balanced within its mood.
// With every term at 0, calm gets 0.85, melancholic 0.65 and happy 0.3, so calm wins.
MoodScores mood_scores(const MoodTerms& t) {
  return {
      // energetic
      0.25 * t.bpm_norm + 0.2 * t.rms_norm + 0.2 * t.onset_norm + 0.15 * t.centroid_norm +
          0.1 * (1 - t.hp_norm) + 0.1 * t.bw_norm,
      // aggressive
      0.15 * t.bpm_norm + 0.2 * t.rms_norm + 0.2 * t.onset_norm + 0.15 * t.flatness_norm +
          0.15 * (1 - t.hp_norm) + 0.15 * t.onset_var,
      // epic
      0.1 * t.bpm_norm + 0.15 * t.rms_norm + 0.2 * t.contrast_norm + 0.2 * t.rms_var + 0.2 * t.hp_norm +
          0.15 * t.bw_norm,
      // happy
      0.25 * t.bpm_norm + 0.15 * t.rms_norm + 0.15 * (1 - t.flatness_norm) + 0.15 * t.hp_norm +
          0.15 * t.centroid_norm + 0.15 * (1 - t.rms_var),
      // melancholic
      0.25 * (1 - t.bpm_norm) + 0.15 * (1 - t.rms_norm) + 0.2 * t.hp_norm + 0.15 * t.rms_var +
          0.15 * (1 - t.centroid_norm) + 0.1 * (1 - t.flatness_norm),
      // calm
      0.2 * (1 - t.bpm_norm) + 0.2 * (1 - t.rms_norm) + 0.15 * (1 - t.onset_norm) + 0.15 * t.hp_norm +
          0.15 * (1 - t.rms_var) + 0.15 * (1 - t.centroid_norm),
  };
}

MoodAnalysis mood_from_scores(const MoodScores& scores) {
  std::size_t best = 0;
  for (std::size_t i = 1; i < scores.size(); ++i) {
    // The strict comparison keeps the earlier mood on a tie.
    if (scores[i] > scores[best]) best = i;
  }
  // Starts below any possible score, so the first mood other than the best replaces it.
  double second = -1.0;
  for (std::size_t i = 0; i < scores.size(); ++i) {
    if (i != best) second = std::max(second, scores[i]);
  }
  const double gap = scores[best] - second;
  // Scores of 0.60 and 0.57 leave a gap of 0.03 and give 0.03 / 0.15 + 0.5 = 0.7.
  return {MOOD_KEY_TABLE[best].value, std::min(1.0, gap / 0.15 + 0.5), scores};
}

}  // namespace detail

MoodAnalysis analyze_mood(std::span<const float> y, double sample_rate) {
  return detail::mood_from_scores(
      detail::mood_scores(detail::mood_terms(detail::mood_features(y, sample_rate))));
}

std::vector<SectionMood> detect_section_moods(const AudioSignal& signal,
                                              const std::vector<SongSection>& sections, const LogSink& log_fn,
                                              const MoodAnalyzer& analyze) {
  // Each section is analysed on its own, all of them at once on the work
  // pool; their failure lines and records keep the sections' order.
  std::vector<SectionMood> records(sections.size());
  // Both vectors get their full size before the tasks start, so each task writes only to its own
  // index and needs no lock.
  std::vector<std::string> failures(sections.size());
  run_tasks(sections.size(), [&](std::size_t i) {
    const SongSection& section = sections[i];
    const std::span<const float> samples = section_samples(signal, section);
    // One second of samples is the least that is analysed: at 22050 Hz, 22049 samples are skipped
    // and 22050 are not. Empty spans from sections outside the signal end here as well.
    if (samples.size() < static_cast<std::size_t>(signal.sample_rate)) {
      records[i] = unscored(section);
      return;
    }
    // Caught inside the task, so that one failing section leaves the others' results in place.
    try {
      records[i] = section_record(section, analyze(samples, signal.sample_rate));
    } catch (const std::exception& error) {
      failures[i] = fmt::format("Mood detection failed for section {:.1f}-{:.1f}: {}", section.start,
                                section.end, error.what());
      records[i] = unscored(section);
      // The single score marks a failed analysis, where a section that was too short has none.
      records[i].scores = {{"energetic", 1.0}};
    }
  });
  // Logging waits until the tasks are over, so the sink is not called from several of them at once
  // and the lines follow section order, failures first.
  for (const auto& failure : failures) {
    if (!failure.empty()) log_line(log_fn, failure);
  }
  for (const auto& r : records) {
    log_line(log_fn, fmt::format("  Section {:.1f}-{:.1f}s → {} ({:.2f})", r.start, r.end, upper(r.mood),
                                 r.confidence));
  }
  return records;
}

std::vector<SectionMood> detect_section_moods(const std::string& audio_path,
                                              const std::vector<SongSection>& sections, const LogSink& log_fn,
                                              const ToolLocator& tools) {
  AudioSignal signal;
  try {
    signal = decode_audio(audio_path, kAnalysisSampleRate, tools);
  } catch (const std::exception& error) {
    // Rethrown before anything is logged; other decoding errors fall through to neutral records.
    if (is_tool_start_failure(error)) throw;
    log_line(log_fn, fmt::format("Audio load failed: {}", error.what()));
    std::vector<SectionMood> records;
    records.reserve(sections.size());
    for (const auto& section : sections) records.push_back(unscored(section));
    return records;
  }
  // Outside the try, so an error from here on is not reported as a failed audio load.
  return detect_section_moods(signal, sections, log_fn);
}

}  // namespace kestrun
