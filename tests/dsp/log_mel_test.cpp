#include "dsp/log_mel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <numbers>
#include <stdexcept>

#include "analysis/beat_this/torch_reference.h"
#include "dsp/librosa_reference.h"
#include "media/audio_decode.h"
#include "support/test_support.h"

namespace kestrun::dsp {
namespace {

TEST(LogMelSpectrogram, HasOneFramePerHopFromTheFirstSample) {
  const LogMelParams p;
  EXPECT_EQ(log_mel_frame_count(22050, p), 51U);
  EXPECT_EQ(log_mel_frame_count(440, p), 1U);
  EXPECT_EQ(log_mel_spectrogram(std::vector<float>(22050, 0.0F)).size(), 51U * 128U);
  EXPECT_THROW(log_mel_spectrogram(std::vector<float>(512, 0.0F)), std::invalid_argument);
  EXPECT_EQ(log_mel_spectrogram(std::vector<float>(513, 0.0F)).size(), 2U * 128U);
}

TEST(LogMelSpectrogram, PutsAToneInTheBandOfItsFrequency) {
  std::vector<float> tone(22050);
  for (std::size_t i = 0; i < tone.size(); ++i) {
    tone[i] =
        static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 1000.0 * static_cast<double>(i) / 22050));
  }
  const auto spect = log_mel_spectrogram(tone);
  const auto bank = torch_mel_filter_bank();
  // The band whose filter weighs the 1 kHz bin (1000 / 21.53 = bin 46.4) most.
  std::size_t best_band = 0;
  for (std::size_t m = 0; m < 128; ++m) {
    if (bank[m * 513 + 46] > bank[best_band * 513 + 46]) best_band = m;
  }
  const float* middle = spect.data() + 25 * 128;
  EXPECT_EQ(std::max_element(middle, middle + 128) - middle, static_cast<std::ptrdiff_t>(best_band));
}

// Filter weights of at most 1 agree to 2e-5: both sides follow the same
// single-precision steps, but torch's vectorised linspace rounds some mel
// points one unit differently, which moves a filter slope by that much.
TEST(LogMelSpectrogram, FilterBankMatchesTorchaudio) {
  KESTRUN_REQUIRE_TORCH_REFERENCE();
  const auto reference = test::torch_reference({"melbank"});
  ASSERT_EQ(reference["shape"], (std::vector<int>{128, 513}));
  const auto bank = torch_mel_filter_bank();
  double worst = 0;
  for (std::size_t i = 0; i < bank.size(); ++i) {
    worst = std::max(worst, std::abs(bank[i] - reference["values"][i].get<double>()));
  }
  EXPECT_LE(worst, 2e-5);
}

// Log-mel values of 0 to about 8. torch transforms in single precision, we
// in double: its rounding, about 1e-7 of a frame's loudest bin, shows most in
// near-silent bands, where log(1 + 1000 x) magnifies it up to a thousandfold;
// there the two may differ by up to 2e-4. On average they agree to 5e-6 (a
// few units of the last place; the filter slopes above add their share).
TEST(LogMelSpectrogram, MatchesTheBeatThisFrontEnd) {
  KESTRUN_REQUIRE_TORCH_REFERENCE();
  test::TempDir dir;
  const std::string song = dir.file("music.wav");
  test::make_expr_wav(song, test::music_expr(), 4.0);
  const auto reference = test::torch_reference({"spect", song});
  const auto spect = log_mel_spectrogram(decode_audio(song, 22050).samples);
  ASSERT_EQ(reference["shape"], (std::vector<std::size_t>{spect.size() / 128, 128}));
  double worst = 0;
  double sum = 0;
  for (std::size_t i = 0; i < spect.size(); ++i) {
    const double error = std::abs(spect[i] - reference["values"][i].get<double>());
    worst = std::max(worst, error);
    sum += error;
  }
  std::cout << "log-mel max |error| " << worst << ", mean " << sum / static_cast<double>(spect.size())
            << "\n";
  EXPECT_LE(worst, 2e-4);
  EXPECT_LE(sum / static_cast<double>(spect.size()), 5e-6);
}

}  // namespace
}  // namespace kestrun::dsp
