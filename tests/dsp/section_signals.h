#pragma once

// Signals for the chroma, MFCC and segmentation parity tests, made once per
// process with ffmpeg's expression generator (see librosa_reference.h).

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include <Eigen/Core>
#include <nlohmann/json.hpp>

#include "dsp/librosa_reference.h"

namespace kestrun::test {

// An A major chord (A3, C#4, E4) tuned 10 cents sharp: 0.1 of a semitone,
// 0.3 of a third of a semitone.
inline std::string sharp_chord_expr() {
  const std::string sharp = "pow(2,10/1200)";
  return "0.2*(sin(2*PI*220*" + sharp + "*t)+sin(2*PI*277.18*" + sharp + "*t)+sin(2*PI*329.63*" + sharp +
         "*t))";
}

struct SectionSignals {
  TempDir dir;
  std::string three_parts = dir.file("three_parts.wav");  // 24 s at 22050 Hz
  std::string sharp_chord = dir.file("sharp_chord.wav");  // 6 s at 22050 Hz
  std::string music_44k = dir.file("music_44k.wav");      // 10 s of music_expr() at 44100 Hz

  SectionSignals() {
    make_expr_wav(three_parts, three_part_expr(), 24.0);
    make_expr_wav(sharp_chord, sharp_chord_expr(), 6.0);
    make_expr_wav(music_44k, music_expr(), 10.0, 44100);
  }
};

inline const SectionSignals& section_signals() {
  static const SectionSignals signals;
  return signals;
}

// librosa's answer to `request` ("chroma:WAV", "cqt:WAV", "mfcc:WAV" or
// "sections:K:WAV"). The first call asks for every request the parity tests
// make about the signals above and the parity music, in one Python run.
inline nlohmann::json section_reference(const std::string& request) {
  static const bool all_fetched = [] {
    const auto& s = section_signals();
    const std::string music = parity_signals().music;
    librosa_reference({"chroma:" + music, "chroma:" + s.three_parts, "chroma:" + s.sharp_chord,
                       "chroma:" + s.music_44k, "cqt:" + s.three_parts, "cqt:" + s.music_44k, "mfcc:" + music,
                       "mfcc:" + s.three_parts, "sections:3:" + s.three_parts, "sections:6:" + s.three_parts,
                       "sections:6:" + music});
    return true;
  }();
  (void)all_fetched;
  return librosa_reference({request})[request];
}

// Frames within reach of a signal's ends for the constant-Q transform: the
// longest filter (C1) spans about 1.6 s, and with it the lowest octave's
// frames; its frames that hang over an abrupt start or end are where two
// different decimation filters give different results.
inline long cqt_edge_frames(double sample_rate, int hop_length = 512) {
  return static_cast<long>(std::ceil(1.6 * sample_rate / hop_length));
}

// A reference matrix from its shape and its values in column-major order.
inline Eigen::MatrixXd reference_matrix(const nlohmann::json& answer, const std::string& key) {
  const auto rows = answer["shape"][0].get<Eigen::Index>();
  const auto cols = answer["shape"][1].get<Eigen::Index>();
  const std::vector<double> values = answer[key].get<std::vector<double>>();
  if (values.size() != static_cast<std::size_t>(rows * cols))
    throw std::runtime_error("reference matrix size");
  return Eigen::Map<const Eigen::MatrixXd>(values.data(), rows, cols);
}

}  // namespace kestrun::test
