/*
 * Splits a song into sections by clustering per-frame timbre and harmony features, turning the
 * segment starts into seconds and dropping short segments. The two signal overloads meet in
 * sections_or_whole_song, which gets either a null chroma, to be computed here, or a pointer to
 * the caller's. It turns an exception into a single section over the whole song. The file overload
 * decodes first, then joins the same path; when decoding fails it falls back on the duration read
 * from the file.
 */
#include "analysis/song_sections.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

#include <fmt/format.h>
#include <Eigen/Core>

#include "analysis/beat_trackers.h"
#include "app/core/errors.h"
#include "dsp/agglomerative.h"
#include "dsp/chroma.h"
#include "dsp/mfcc.h"
#include "media/audio_decode.h"
#include "media/stream_info.h"

namespace kestrun {

namespace detail {

// The song's length caps the wish. With 50 frames per segment and a target of 8, 3000 frames allow
// 60 segments and give 9, while 200 frames give only 4. Adding 1LL keeps the largest int target
// from overflowing.
int section_segment_count(long long frames, int target_sections, int frames_per_segment) {
  const long long by_length = std::max<long long>(2, frames / frames_per_segment);
  return static_cast<int>(std::min<long long>(target_sections + 1LL, by_length));
}

std::vector<SongSection> sections_between(const std::vector<double>& boundaries_s, double min_length_s) {
  std::vector<SongSection> sections;
  // Written as i + 1 < size so that an empty list does not wrap around; fewer than two boundaries
  // give no sections.
  for (std::size_t i = 0; i + 1 < boundaries_s.size(); ++i) {
    // A short segment leaves a gap, as its neighbours are not stretched: {0, 0.6, 10, 30} with a
    // minimum of 1 gives 0.6-10 and 10-30.
    if (boundaries_s[i + 1] - boundaries_s[i] > min_length_s)
      sections.push_back({boundaries_s[i], boundaries_s[i + 1]});
  }
  return sections;
}

std::string sections_log_line(const std::vector<SongSection>& sections) {
  std::string list;
  for (const auto& s : sections) {
    if (!list.empty()) list += ", ";
    list += fmt::format("{:.1f}-{:.1f}s", s.start, s.end);
  }
  return fmt::format("Detected {} sections: {}", sections.size(), list);
}

}  // namespace detail

namespace {

void log_line(const LogSink& log_fn, const std::string& line) {
  if (log_fn) log_fn(line);
}

// 13 MFCCs over the 12 chroma rows, one column per frame, each set as it
// comes; the chroma made here unless it is given.
Eigen::MatrixXf section_features(const AudioSignal& signal, int hop_length, const Eigen::MatrixXf* given) {
  dsp::MfccParams mfcc_params;
  // MFCC and chroma must share one hop, or the same column would stand for different times in the
  // two.
  mfcc_params.stft.hop_length = hop_length;
  const Eigen::MatrixXf mfcc = dsp::mfcc(signal.samples, signal.sample_rate, mfcc_params);
  // Declared outside the branch because the reference below may bind to it; a given chroma is read
  // in place, without a copy.
  Eigen::MatrixXf made;
  if (given == nullptr) {
    dsp::ChromaCqtParams chroma_params;
    chroma_params.hop_length = hop_length;
    made = dsp::chroma_cqt(signal.samples, signal.sample_rate, chroma_params);
  }
  const Eigen::MatrixXf& chroma = given != nullptr ? *given : made;
  // The two may differ in frame count, and stacking needs equal widths, so the longer one loses
  // its last columns.
  const Eigen::Index frames = std::min(mfcc.cols(), chroma.cols());
  Eigen::MatrixXf features(mfcc.rows() + chroma.rows(), frames);
  features << mfcc.leftCols(frames), chroma.leftCols(frames);
  return features;
}

std::vector<SongSection> find_sections(const AudioSignal& signal, int target_sections,
                                       const SongSectionParams& params, const Eigen::MatrixXf* chroma) {
  const Eigen::MatrixXf features = section_features(signal, params.hop_length, chroma);
  const int k = detail::section_segment_count(features.cols(), target_sections, params.frames_per_segment);
  const std::vector<int> frames = dsp::agglomerative_boundaries(features, {k});
  std::vector<double> boundaries_s;
  boundaries_s.reserve(frames.size() + 1);
  // Frame f starts f * hop / rate seconds in: frame 431 at hop 512 and 22050 Hz is at about 10.01
  // s. The cast to double comes first, which keeps the product out of int arithmetic.
  for (int f : frames)
    boundaries_s.push_back(static_cast<double>(f) * params.hop_length / signal.sample_rate);
  // The clustering gives where segments begin, so the signal's duration has to be added to close
  // the last one.
  boundaries_s.push_back(signal.duration_s());
  return detail::sections_between(boundaries_s, params.min_length_s);
}

std::vector<SongSection> sections_or_whole_song(const AudioSignal& signal, int target_sections,
                                                const LogSink& log_fn, const SongSectionParams& params,
                                                const Eigen::MatrixXf* chroma) {
  std::vector<SongSection> sections;
  try {
    sections = find_sections(signal, target_sections, params, chroma);
  } catch (const std::exception& error) {
    log_line(log_fn, fmt::format("Section detection failed: {}", error.what()));
    return {{0.0, signal.duration_s()}};
  }
  // Outside the try, so an exception from the log sink is not taken for a failed detection.
  log_line(log_fn, detail::sections_log_line(sections));
  return sections;
}

}  // namespace

std::vector<SongSection> detect_song_sections(const AudioSignal& signal, int target_sections,
                                              const LogSink& log_fn, const SongSectionParams& params) {
  return sections_or_whole_song(signal, target_sections, log_fn, params, nullptr);
}

std::vector<SongSection> detect_song_sections(const AudioSignal& signal, int target_sections,
                                              const Eigen::MatrixXf& chroma, const LogSink& log_fn,
                                              const SongSectionParams& params) {
  // Checked before the catching helper is entered, so a wrong chroma reaches the caller as an
  // exception instead of ending as a whole-song section.
  if (chroma.rows() != 12) {
    throw std::invalid_argument(fmt::format("song sections: a chroma of {} rows, not 12", chroma.rows()));
  }
  return sections_or_whole_song(signal, target_sections, log_fn, params, &chroma);
}

std::vector<SongSection> detect_song_sections(const std::string& audio_path, int target_sections,
                                              const LogSink& log_fn, const ToolLocator& tools) {
  AudioSignal signal;
  try {
    signal = decode_audio(audio_path, kAnalysisSampleRate, tools);
  } catch (const std::exception& error) {
    // A media program that cannot be started ends the job.
    const auto* own = dynamic_cast<const KestrunError*>(&error);
    if (own != nullptr && own->kind() == ErrorKind::tool_start) throw;
    log_line(log_fn, fmt::format("Section detection failed: {}", error.what()));
    // This second reading may throw as well, and nothing here catches it.
    const double duration_s = get_audio_info(audio_path, tools).duration_s;
    // Negated rather than written as <= 0 so that a NaN duration is refused too.
    if (!(duration_s > 0.0)) {
      throw KestrunError(ErrorKind::audio_decode, fmt::format("no duration can be read from {}", audio_path));
    }
    return {{0.0, duration_s}};
  }
  return detect_song_sections(signal, target_sections, log_fn);
}

}  // namespace kestrun
