#include "dsp/mel_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <vector>

namespace kestrun::dsp {
namespace {

std::vector<float> chirp_with_clicks(std::size_t n) {
  std::vector<float> y(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / 22050;
    y[i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * (180 + 60 * t) * t) +
                              (i % 5513 < 40 ? 0.5 : 0.0));
  }
  return y;
}

// The samples pushed in pieces of the given sizes, taken in turn.
Eigen::MatrixXf streamed(const std::vector<float>& y, const StftParams& stft,
                         const std::vector<std::size_t>& sizes, const std::optional<DbParams>& db) {
  MelStream stream(22050, stft, {}, db);
  std::size_t at = 0;
  for (std::size_t k = 0; at < y.size(); ++k) {
    const std::size_t size = std::min(sizes[k % sizes.size()], y.size() - at);
    stream.push(std::span<const float>(y).subspan(at, size));
    at += size;
  }
  return stream.finish();
}

// Bit for bit the spectrogram of the whole signal, whatever the pieces: the
// first frames (zero padding before the signal), frames that straddle pieces,
// the window's front dropped while frames are pending, more than one block of
// frames (4096), and the last frames, which read zeros past the end. In
// decibels, the floor lies below the loudest frame of all, wherever it is.
TEST(MelStream, GivesTheSpectrogramOfTheWholeSignal) {
  struct Case {
    std::size_t samples;
    int hop;
    bool center;
    std::vector<std::size_t> pieces;
    std::optional<DbParams> db = std::nullopt;
  };
  DbParams referenced;
  referenced.ref = 0.01;
  referenced.top_db = 30.0;
  DbParams unfloored;
  unfloored.top_db.reset();
  const std::vector<Case> cases = {
      {0, 512, true, {1}},
      {700, 512, true, {1}},
      {700, 512, false, {100}},
      {9001, 128, true, {1, 7, 1000}},
      {600000, 128, true, {1000, 65536, 3}},
      {600000, 128, true, {600000}},
      {200000, 512, false, {4096}},
      {100000, 3000, true, {777}},  // a hop longer than the frame
      {0, 128, true, {1}, DbParams{}},
      {600000, 128, true, {1000, 65536, 3}, DbParams{}},
      {200000, 512, true, {4096}, referenced},
      {9001, 128, false, {1, 7, 1000}, unfloored},
  };
  for (const auto& c : cases) {
    StftParams stft;
    stft.hop_length = c.hop;
    stft.center = c.center;
    const std::vector<float> y = chirp_with_clicks(c.samples);
    Eigen::MatrixXf whole = mel_spectrogram(y, 22050, stft, {});
    if (c.db) whole = power_to_db(std::move(whole), *c.db);
    const Eigen::MatrixXf pieces = streamed(y, stft, c.pieces, c.db);
    ASSERT_EQ(pieces.rows(), whole.rows()) << c.samples;
    ASSERT_EQ(pieces.cols(), whole.cols()) << c.samples << " samples, hop " << c.hop;
    EXPECT_TRUE(pieces.cwiseEqual(whole).all()) << c.samples << " samples, hop " << c.hop;
  }
}

// Samples are dropped only up to the next frame's first, and never past what
// has arrived: with a hop longer than the frame the next frame can start
// beyond the samples in hand.
TEST(MelStream, DropsNoSampleItStillNeedsOrHasNotReceived) {
  struct Case {
    int hop;
    bool center;
    std::size_t next_frame;
    std::size_t received;
    std::size_t expected;
  };
  const Case cases[] = {
      {512, true, 0, 5000, 0},         // the first frame starts in the padding
      {512, true, 10, 100000, 4096},   // 10 x 512 - 1024
      {512, false, 3, 100000, 1536},   // no padding
      {3000, true, 23, 67599, 67599},  // starts at 67976, not yet arrived
      {3000, true, 23, 70000, 67976},
  };
  for (const Case& c : cases) {
    StftParams stft;
    stft.hop_length = c.hop;
    stft.center = c.center;
    EXPECT_EQ(detail::first_needed_sample(c.next_frame, c.received, stft), c.expected)
        << "hop " << c.hop << ", frame " << c.next_frame << ", " << c.received << " received";
  }
}

// The tap gets the power spectra of every eighth frame, which are the frames
// of the same transform at eight times the hop, bit for bit, in order.
TEST(MelStream, TapsThePowerSpectraOfEveryFewFrames) {
  const std::vector<float> y = chirp_with_clicks(30011);
  StftParams fine;
  fine.hop_length = 128;
  StftParams coarse;
  coarse.hop_length = 1024;
  const Eigen::MatrixXf expected = power_spectrogram(y, coarse);
  Eigen::MatrixXf tapped(expected.rows(), 0);
  MelStream stream(22050, fine, {}, std::nullopt,
                   {8, [&](std::size_t frame, std::span<const float> power) {
                      ASSERT_EQ(static_cast<Eigen::Index>(frame), tapped.cols());
                      tapped.conservativeResize(Eigen::NoChange, tapped.cols() + 1);
                      tapped.col(tapped.cols() - 1) =
                          Eigen::Map<const Eigen::VectorXf>(power.data(), tapped.rows());
                    }});
  for (std::size_t at = 0; at < y.size(); at += 1000) {
    stream.push(std::span<const float>(y).subspan(at, std::min<std::size_t>(1000, y.size() - at)));
  }
  stream.finish();
  ASSERT_EQ(tapped.cols(), expected.cols());
  EXPECT_TRUE(tapped.cwiseEqual(expected).all());
}

// A thread that failed takes no more samples: pushing far more than may wait
// for it neither blocks nor hides the failure.
TEST(MelStream, AFailedThreadNeitherBlocksPushNorGoesUnreported) {
  MelStream stream(22050, {}, {}, std::nullopt,
                   {1, [](std::size_t, std::span<const float>) { throw std::runtime_error("tap failed"); }});
  const std::vector<float> piece(4096, 0.1F);
  for (int i = 0; i < 512; ++i) stream.push(piece);
  EXPECT_THROW(stream.finish(), std::runtime_error);
}

TEST(MelStream, RefusesBadParametersAndStopsWithoutFinish) {
  StftParams bad;
  bad.hop_length = 0;
  EXPECT_THROW(MelStream(22050, bad, {}), std::invalid_argument);
  DbParams no_floor_on_power;
  no_floor_on_power.amin = 0.0;
  EXPECT_THROW(MelStream(22050, {}, {}, no_floor_on_power), std::invalid_argument);
  EXPECT_THROW(MelStream(22050, {}, {}, std::nullopt, {0, [](std::size_t, std::span<const float>) {}}),
               std::invalid_argument);
  // Dropped halfway, as when the decode fails: the thread ends with it.
  MelStream dropped(22050, {}, {});
  const std::vector<float> y = chirp_with_clicks(50000);
  dropped.push(y);
}

}  // namespace
}  // namespace kestrun::dsp
