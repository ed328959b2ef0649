#pragma once

// A song split into a handful of contiguous sections of similar timbre and
// harmony.

#include <string>
#include <vector>

#include <Eigen/Core>

#include "app/core/audio_signal.h"
#include "app/core/types.h"
#include "media/ff_tool.h"

namespace kestrun {

// One section of a song, seconds from the start of the analysed signal.
struct SongSection {
  double start = 0.0;  // seconds
  double end = 0.0;    // seconds

  bool operator==(const SongSection&) const = default;
};

struct SongSectionParams {
  int hop_length = 512;         // samples between feature frames (about 23 ms at 22050 Hz)
  double min_length_s = 1.0;    // segments of this length or shorter are dropped, not merged
  int frames_per_segment = 50;  // at least this many frames per segment, for at least 2 (about 1.2 s)
};

// Sections of the signal: 13 MFCCs stacked over 12 constant-Q chroma rows
// per frame, split into min(target_sections + 1, max(2, frames / 50))
// contiguous segments by agglomerative clustering with Ward linkage between
// neighbours in time; every segment longer than one second becomes a
// section (so the list may have gaps), the last ending at the signal's
// duration. Logs "Detected {count} sections: {list}". Any failure is caught:
// it logs "Section detection failed: {error}" and gives one section over the
// whole signal.
std::vector<SongSection> detect_song_sections(const AudioSignal& signal, int target_sections,
                                              const LogSink& log_fn = {},
                                              const SongSectionParams& params = {});

// The same with the signal's chroma already made, 12 rows with one column per
// feature frame as chroma_cqt makes them at params.hop_length (the song's
// spectra give it: song_chroma). Throws std::invalid_argument for a chroma
// without 12 rows.
std::vector<SongSection> detect_song_sections(const AudioSignal& signal, int target_sections,
                                              const Eigen::MatrixXf& chroma, const LogSink& log_fn = {},
                                              const SongSectionParams& params = {});

// The same for a file, decoded to mono at 22050 Hz. When it cannot be
// decoded, logs "Section detection failed: {error}" and gives one section up
// to the duration ffprobe reads; throws KestrunError "AudioDecodeError" when
// there is none either, and "ToolStartError" when ffmpeg or ffprobe cannot be
// started.
std::vector<SongSection> detect_song_sections(const std::string& audio_path, int target_sections,
                                              const LogSink& log_fn = {},
                                              const ToolLocator& tools = system_tool_locator());

namespace detail {

// Segments for `frames` feature frames: min(target_sections + 1,
// max(2, frames / frames_per_segment)).
int section_segment_count(long long frames, int target_sections, int frames_per_segment = 50);

// Sections between neighbouring boundaries (seconds, ascending, the
// signal's duration appended as the last) that are longer than
// min_length_s.
std::vector<SongSection> sections_between(const std::vector<double>& boundaries_s, double min_length_s = 1.0);

// "Detected {count} sections: " and "{start:.1f}-{end:.1f}s" for each, joined by ", ".
std::string sections_log_line(const std::vector<SongSection>& sections);

}  // namespace detail

}  // namespace kestrun
