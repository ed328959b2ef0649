#include "dsp/tempo.h"

#include <gtest/gtest.h>

#include <cmath>

#include "dsp/librosa_reference.h"
#include "media/audio_decode.h"

namespace kestrun::dsp {
namespace {

TEST(TempoFrequencies, MapLagsToBeatsPerMinute) {
  const std::vector<double> bpm = tempo_frequencies(4, 22050, 512);
  EXPECT_TRUE(std::isinf(bpm[0]));
  EXPECT_DOUBLE_EQ(bpm[1], 60.0 * 22050 / 512);
  EXPECT_DOUBLE_EQ(bpm[3], 60.0 * 22050 / (512 * 3));
  EXPECT_EQ(tempogram_window(8.0, 22050, 512), 344);  // 8 s of 23 ms frames
  EXPECT_EQ(tempogram_window(8.0, 8000, 256), 250);
}

TEST(EstimateTempo, FindsThePeriodOfAPulseTrain) {
  // One pulse every 26 frames at 22050 / 512 frames per second: 99.4 BPM.
  std::vector<float> envelope(2000, 0.0F);
  for (std::size_t i = 5; i < envelope.size(); i += 26) envelope[i] = 1.0F;
  EXPECT_DOUBLE_EQ(estimate_tempo(envelope, 22050), 60.0 * 22050 / (512 * 26));
  // Every 12 frames is 215 BPM: chosen with the prior centred there, but a
  // limit of 200 BPM forces the double period.
  std::vector<float> fast(2000, 0.0F);
  for (std::size_t i = 0; i < fast.size(); i += 12) fast[i] = 1.0F;
  TempoParams params;
  params.start_bpm = 215.0;
  EXPECT_DOUBLE_EQ(estimate_tempo(fast, 22050, params), 60.0 * 22050 / (512 * 12));
  params.max_tempo_bpm = 200.0;
  EXPECT_DOUBLE_EQ(estimate_tempo(fast, 22050, params), 60.0 * 22050 / (512 * 24));
}

TEST(MeanTempogram, IsOneAtLagZeroAndDecaysForNoise) {
  std::vector<float> envelope(1000);
  for (std::size_t i = 0; i < envelope.size(); ++i)
    envelope[i] = static_cast<float>((i * 7919) % 101) / 100.0F;
  const std::vector<double> tg = mean_tempogram(envelope, 64);
  ASSERT_EQ(tg.size(), 64U);
  EXPECT_NEAR(tg[0], 1.0, 1e-12);
  for (double v : tg) EXPECT_LE(v, 1.0 + 1e-12);
}

// Tolerance: exactly librosa's tempo. The tempo is a lag chosen by argmax,
// and the tempogram agrees with librosa's to about 1e-12, so only a
// near-tie could move it.
TEST(TempoParity, MatchesLibrosaFromItsOwnEnvelope) {
  const auto& signals = test::parity_signals();
  for (const std::string& path : {signals.click, signals.music}) {
    const auto ref = test::librosa_reference({"analyze:" + path})["analyze:" + path];
    const std::vector<float> envelope = ref["onset_median"].get<std::vector<float>>();
    EXPECT_EQ(estimate_tempo(envelope, 22050), ref["tempo"].get<double>()) << path;
  }
}

}  // namespace
}  // namespace kestrun::dsp
