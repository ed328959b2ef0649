#include "dsp/hpss.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <span>

#include "dsp/istft.h"
#include "dsp/librosa_reference.h"
#include "dsp/measured.h"
#include "dsp/median_filter.h"
#include "media/audio_decode.h"

namespace kestrun::dsp {
namespace {

double energy(const std::vector<float>& y, std::size_t from, std::size_t to) {
  double sum = 0;
  for (std::size_t i = from; i < std::min(to, y.size()); ++i) sum += static_cast<double>(y[i]) * y[i];
  return sum;
}

// A steady 440 Hz tone with a one-sample click every 0.5 s, first at 0.25 s.
struct ToneAndClicks {
  std::vector<float> tone;
  std::vector<float> clicks;
  std::vector<float> mix;

  explicit ToneAndClicks(std::size_t samples = 5 * 22050)
      : tone(samples), clicks(samples, 0.0F), mix(samples) {
    for (std::size_t n = 0; n < tone.size(); ++n) {
      tone[n] =
          static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 440 * static_cast<double>(n) / 22050));
      if (n % 11025 == 5512) clicks[n] = 0.9F;
      mix[n] = tone[n] + clicks[n];
    }
  }
};

TEST(Hpss, SendsAToneToTheHarmonicPartAndClicksToThePercussive) {
  const ToneAndClicks signal;
  const HpssSignals parts = hpss_signals(signal.mix);
  ASSERT_EQ(parts.harmonic.size(), signal.mix.size());
  ASSERT_EQ(parts.percussive.size(), signal.mix.size());
  // Without a margin the parts add up to the mixture: the masks sum to one.
  double worst = 0;
  for (std::size_t n = 0; n < signal.mix.size(); ++n) {
    worst = std::max(worst,
                     std::abs(static_cast<double>(parts.harmonic[n]) + parts.percussive[n] - signal.mix[n]));
  }
  EXPECT_LE(worst, 1e-5);
  // The harmonic part follows the tone; the percussive part's energy sits
  // at the clicks (within 46 ms, half a window), not between them. The
  // tone's abrupt start and end are percussive too, so the first and last
  // clicks' stretches are left out.
  EXPECT_GE(test::correlation(parts.harmonic, signal.tone), 0.99);
  double near_clicks = 0;
  for (std::size_t click = 5512 + 11025; click + 11025 < signal.mix.size(); click += 11025) {
    near_clicks += energy(parts.percussive, click - 1024, click + 1024);
  }
  EXPECT_GE(near_clicks / energy(parts.percussive, 11025, signal.mix.size() - 11025), 0.99);
  EXPECT_GE(energy(parts.percussive, 0, signal.mix.size()),
            0.5 * energy(signal.clicks, 0, signal.clicks.size()));
}

TEST(Hpss, MarginsLeaveAResidualAndSilenceStaysSilent) {
  const ToneAndClicks signal;
  HpssParams params;
  params.harmonic_margin = 4.0;
  params.percussive_margin = 4.0;
  const Eigen::MatrixXf magnitude = stft(signal.mix).cwiseAbs();
  const HpssMasks plain = hpss_masks(magnitude);
  const HpssMasks strict = hpss_masks(magnitude, params);
  EXPECT_LE(((plain.harmonic + plain.percussive).array() - 1.0F).abs().maxCoeff(), 1e-6F);
  EXPECT_LE((strict.harmonic + strict.percussive).maxCoeff(), 1.0F + 1e-6F);
  EXPECT_LT((strict.harmonic + strict.percussive).mean(), 0.9F);  // energy left to neither part
  EXPECT_LE((strict.harmonic - plain.harmonic).maxCoeff(), 0.0F);

  // Where both medians vanish the masks split evenly, or give nothing with a margin.
  const Eigen::MatrixXf silence = Eigen::MatrixXf::Zero(1025, 40);
  EXPECT_EQ(hpss_masks(silence).harmonic.minCoeff(), 0.5F);
  EXPECT_EQ(hpss_masks(silence, params).harmonic.maxCoeff(), 0.0F);
  const HpssSignals parts = hpss_signals(std::vector<float>(22050, 0.0F));
  EXPECT_EQ(energy(parts.harmonic, 0, parts.harmonic.size()), 0.0);
  EXPECT_EQ(energy(parts.percussive, 0, parts.percussive.size()), 0.0);

  // An infinite power gives a hard mask.
  HpssParams hard;
  hard.power = std::numeric_limits<double>::infinity();
  const HpssMasks binary = hpss_masks(magnitude, hard);
  EXPECT_TRUE((binary.harmonic.array() == 0.0F || binary.harmonic.array() == 1.0F).all());
}

// The signals are separated a block of 512 frames (about 12 s) at a time:
// 5 s is one block, and 1028 hops two and a last block of 5 frames, shorter
// than the reach of the filters along time. Every way must give what the
// whole complex spectrogram split and inverted at once gives, to the last
// bit.
TEST(Hpss, OnePartAloneEqualsThatPartOfBothAndTheWholeSpectrogramsSplit) {
  for (const std::size_t samples : {5 * 22050, 1028 * 512}) {
    const ToneAndClicks signal(samples);
    const double seconds = static_cast<double>(samples) / 22050;
    HpssParams params;
    params.harmonic_margin = 4.0;
    const HpssSignals both = hpss_signals(signal.mix, params);
    EXPECT_EQ(harmonic_part(signal.mix, params), both.harmonic) << seconds << " s";
    EXPECT_EQ(percussive_part(signal.mix, params), both.percussive) << seconds << " s";
    const Eigen::MatrixXcf spectrum = stft(signal.mix);
    const HpssSpectrograms spectra = hpss(spectrum, params);
    EXPECT_EQ(istft(spectra.harmonic, {}, signal.mix.size()), both.harmonic) << seconds << " s";
    EXPECT_EQ(istft(spectra.percussive, {}, signal.mix.size()), both.percussive) << seconds << " s";
    const SharedHpss shared = hpss_shared(signal.mix, params, std::nullopt);
    EXPECT_EQ(shared.magnitude, spectrum.cwiseAbs()) << seconds << " s";
    // A sink receives the percussive part instead of the result.
    std::vector<float> received;
    const SharedHpss sunk = hpss_shared(signal.mix, params, params, {}, [&](std::span<const float> samples) {
      received.insert(received.end(), samples.begin(), samples.end());
    });
    EXPECT_TRUE(sunk.percussive.empty());
    EXPECT_EQ(received, both.percussive) << seconds << " s";
    EXPECT_EQ(sunk.harmonic, both.harmonic) << seconds << " s";
  }
}

TEST(Hpss, RejectsBadParameters) {
  const Eigen::MatrixXf magnitude = Eigen::MatrixXf::Ones(5, 5);
  for (const auto& params :
       {HpssParams{0, 31, 2.0, 1.0, 1.0}, HpssParams{31, 0, 2.0, 1.0, 1.0}, HpssParams{31, 31, 0.0, 1.0, 1.0},
        HpssParams{31, 31, 2.0, 0.5, 1.0}, HpssParams{31, 31, 2.0, 1.0, 0.99}}) {
    EXPECT_THROW(hpss_masks(magnitude, params), std::invalid_argument);
  }
}

std::vector<float> as_vector(const Eigen::MatrixXf& m) { return {m.data(), m.data() + m.size()}; }

// Tolerances: 1e-6 of the largest median, 1e-5 absolute on a mask
// (measured: 9.0e-8 and 1.8e-7). The medians are order statistics of the
// same |STFT| values and the masks are computed in float32 in librosa's
// order, so both agree to the rounding of the magnitudes themselves (FFTW
// against pocketfft, a float32 ulp or so).
TEST(HpssParity, MediansAndMasksMatchLibrosa) {
  const auto& signals = test::parity_signals();
  const AudioSignal signal = decode_audio(signals.short_music, 22050);
  const Eigen::MatrixXf magnitude = stft(signal.samples).cwiseAbs();
  const auto request = [&](double margin) {
    return "hpss_masks:" + signals.short_music + ":" + std::to_string(static_cast<int>(margin));
  };
  const auto refs = test::librosa_reference({request(1.0), request(4.0)});
  for (const double margin : {1.0, 4.0}) {
    const auto& ref = refs[request(margin)];
    ASSERT_EQ(magnitude.rows(), ref["shape"][0].get<int>());
    ASSERT_EQ(magnitude.cols(), ref["shape"][1].get<int>());
    const HpssParams params{31, 31, 2.0, margin, margin};
    const HpssMasks masks = hpss_masks(magnitude, params);
    const double harmonic_error = test::relative_max_error(as_vector(median_filter_rows(magnitude, 31)),
                                                           ref["harmonic_median"].get<std::vector<double>>());
    const double percussive_error = test::relative_max_error(
        as_vector(median_filter_columns(magnitude, 31)), ref["percussive_median"].get<std::vector<double>>());
    EXPECT_LE(harmonic_error, 1e-6);
    EXPECT_LE(percussive_error, 1e-6);
    double mask_error = 0;
    for (const auto& [key, mask] :
         {std::pair{"mask_harmonic", &masks.harmonic}, std::pair{"mask_percussive", &masks.percussive}}) {
      const std::vector<double> expected = ref[key].get<std::vector<double>>();
      for (Eigen::Index i = 0; i < mask->size(); ++i) {
        mask_error = std::max(mask_error, std::abs(mask->data()[i] - expected[static_cast<std::size_t>(i)]));
      }
    }
    EXPECT_LE(mask_error, 1e-5) << margin;
    test::record_measured("median_error_margin" + std::to_string(static_cast<int>(margin)),
                          std::max(harmonic_error, percussive_error));
    test::record_measured("mask_error_margin" + std::to_string(static_cast<int>(margin)), mask_error);
  }
}

// Tolerance for the signals: 2e-6 of the part's peak (measured: 2.8e-7).
// Beyond the mask differences above, librosa's inverse transform and
// overlap-add run in float32 and this code's in double (see IstftParity).
TEST(HpssParity, HarmonicAndPercussiveSignalsMatchLibrosa) {
  const auto& signals = test::parity_signals();
  const AudioSignal signal = decode_audio(signals.short_vocal, 22050);
  const auto request = [&](double margin) {
    return "hpss:" + signals.short_vocal + ":" + std::to_string(static_cast<int>(margin));
  };
  const auto refs = test::librosa_reference({request(1.0), request(4.0)});
  for (const double margin : {1.0, 4.0}) {
    const auto& ref = refs[request(margin)];
    const HpssSignals parts = hpss_signals(signal.samples, {31, 31, 2.0, margin, margin});
    for (const auto& [key, part] :
         {std::pair{"harmonic", &parts.harmonic}, std::pair{"percussive", &parts.percussive}}) {
      const std::vector<double> expected = ref[key].get<std::vector<double>>();
      ASSERT_EQ(part->size(), expected.size()) << key;
      const double error = test::relative_max_error(*part, expected);
      EXPECT_LE(error, 2e-6) << key << " margin " << margin;
      EXPECT_GE(test::correlation(*part, expected), 0.999999) << key << " margin " << margin;
      test::record_measured(std::string(key) + "_error_margin" + std::to_string(static_cast<int>(margin)),
                            error);
    }
  }
}

}  // namespace
}  // namespace kestrun::dsp
