#include "dsp/agglomerative.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <random>

#include "dsp/chroma.h"
#include "dsp/mfcc.h"
#include "dsp/section_signals.h"
#include "media/audio_decode.h"

namespace kestrun::dsp {
namespace {

std::vector<int> boundaries(const Eigen::MatrixXf& features, int k) {
  return agglomerative_boundaries(features, {k});
}

Eigen::MatrixXf row(const std::vector<float>& values) {
  return Eigen::Map<const Eigen::MatrixXf>(values.data(), 1, static_cast<Eigen::Index>(values.size()));
}

TEST(Agglomerative, SplitsAtTheClearestChanges) {
  const Eigen::MatrixXf steps = row({0, 0.1F, 0, 5, 5.2F, 5, 9, 9.1F});
  EXPECT_EQ(boundaries(steps, 3), (std::vector<int>{0, 3, 6}));
  EXPECT_EQ(boundaries(steps, 2), (std::vector<int>{0, 3}));  // 0 | 5 9 costs less than 0 5 | 9
  EXPECT_EQ(boundaries(steps, 1), (std::vector<int>{0}));
  EXPECT_EQ(boundaries(steps, 8), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(boundaries(row({4}), 1), (std::vector<int>{0}));
}

// Ward's cost weighs the sizes: a single outlier frame next to a long run
// costs n/(n+1) times its squared distance, two runs of n frames n/2 times.
TEST(Agglomerative, MergeCostIsWardsIncreaseInInertia) {
  const std::vector<double> zero = {0.0, 0.0};
  const std::vector<double> three_four = {3.0, 4.0};
  EXPECT_DOUBLE_EQ(detail::ward_merge_cost(1, zero, 1, three_four), 12.5);
  EXPECT_DOUBLE_EQ(detail::ward_merge_cost(4, zero, 1, three_four), 20.0);
  EXPECT_DOUBLE_EQ(detail::ward_merge_cost(3, zero, 3, three_four), 37.5);
}

TEST(Agglomerative, RefusesWhatCannotBeSegmented) {
  struct Case {
    const char* name;
    Eigen::MatrixXf features;
    int k;
    const char* message;
  };
  Eigen::MatrixXf with_nan = row({1, 2, 3});
  with_nan(0, 1) = std::numeric_limits<float>::quiet_NaN();
  const std::vector<Case> cases = {
      {"no frames", Eigen::MatrixXf(3, 0), 1, "no frames"},
      {"no features", Eigen::MatrixXf(0, 5), 1, "no features"},
      {"k = 0", row({1, 2, 3}), 0, "at least 1"},
      {"k > T", row({1, 2, 3, 4, 5}), 7, "7 segments asked of 5 frames"},
      {"NaN", with_nan, 2, "frame 1"},
  };
  for (const auto& c : cases) {
    try {
      boundaries(c.features, c.k);
      ADD_FAILURE() << c.name << ": no exception";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.name << ": " << e.what();
    }
  }
}

// Feature sequences, written as raw float32 for the reference.
struct Sequence {
  std::string name;
  Eigen::MatrixXf features;
};

std::vector<Sequence> generated_sequences() {
  std::mt19937 generator(11);
  auto uniform = [&] { return static_cast<float>(generator()) / 4294967296.0F; };
  std::vector<Sequence> out;
  {  // a random walk in 3 dimensions
    Eigen::MatrixXf f(3, 400);
    Eigen::Vector3f at = Eigen::Vector3f::Zero();
    for (Eigen::Index t = 0; t < f.cols(); ++t) {
      for (int d = 0; d < 3; ++d) at(d) += uniform() - 0.5F;
      f.col(t) = at;
    }
    out.push_back({"random walk", f});
  }
  {  // noisy plateaus of random lengths and levels in 25 dimensions
    Eigen::MatrixXf f(25, 600);
    Eigen::VectorXf level = Eigen::VectorXf::Zero(25);
    for (Eigen::Index t = 0; t < f.cols(); ++t) {
      if (uniform() < 0.02F) {
        for (int d = 0; d < 25; ++d) level(d) = 4 * uniform();
      }
      for (int d = 0; d < 25; ++d) f(d, t) = level(d) + 0.3F * (uniform() - 0.5F);
    }
    out.push_back({"plateaus", f});
  }
  {  // small integers: many merges of exactly equal cost
    Eigen::MatrixXf f(2, 300);
    for (Eigen::Index t = 0; t < f.cols(); ++t) {
      f(0, t) = std::floor(3 * uniform());
      f(1, t) = static_cast<float>((t / 40) % 3);
    }
    out.push_back({"integer ties", f});
  }
  out.push_back({"all equal", Eigen::MatrixXf::Constant(4, 64, 0.25F)});
  {  // a repeating pattern: equal costs between equal segments
    Eigen::MatrixXf f(1, 120);
    for (Eigen::Index t = 0; t < f.cols(); ++t) f(0, t) = static_cast<float>(t % 6 < 3 ? 0 : 1);
    out.push_back({"repeating", f});
  }
  return out;
}

void write_raw(const std::string& path, const Eigen::MatrixXf& m) {
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(m.data()), static_cast<std::streamsize>(sizeof(float) * m.size()));
}

// Tolerance: none, the boundaries are the same. Costs are computed with
// scikit-learn's arithmetic (double-precision sums of each segment's frames,
// formed in the same merge order) and equal costs are ordered as its heap
// orders them, so even sequences full of exact ties split the same way.
TEST(AgglomerativeParity, MatchesScikitLearnOnGeneratedSequences) {
  test::TempDir dir;
  const std::vector<Sequence> sequences = generated_sequences();
  std::vector<std::string> requests;
  std::vector<std::pair<std::size_t, int>> cases;
  for (std::size_t i = 0; i < sequences.size(); ++i) {
    const std::string path = dir.file("features" + std::to_string(i) + ".f32");
    write_raw(path, sequences[i].features);
    const auto frames = static_cast<int>(sequences[i].features.cols());
    for (int k : {2, 3, 6, 17, frames / 3, frames - 1, frames}) {
      requests.push_back("agglomerative:" + std::to_string(k) + ":" +
                         std::to_string(sequences[i].features.rows()) + ":" + std::to_string(frames) + ":" +
                         path);
      cases.emplace_back(i, k);
    }
  }
  // scikit-learn runs now, so that a change of it shows here.
  const auto ref = test::live_librosa_reference(requests);
  for (std::size_t r = 0; r < requests.size(); ++r) {
    const auto& [i, k] = cases[r];
    EXPECT_EQ(boundaries(sequences[i].features, k), ref[requests[r]]["boundaries"].get<std::vector<int>>())
        << sequences[i].name << ", k = " << k;
  }
}

// On librosa's own features (MFCC over chroma) the boundaries are the same.
// On this code's features, which differ by float rounding and the chroma
// tolerance, they are the same too here (measured); a near-tie between two
// merges could in general move a boundary, which the test would show.
TEST(AgglomerativeParity, MatchesLibrosaOnMusicFeatures) {
  const auto& signals = test::section_signals();
  struct Case {
    std::string path;
    int k;
  };
  const std::vector<Case> cases = {
      {signals.three_parts, 3}, {signals.three_parts, 6}, {test::parity_signals().music, 6}};
  for (const auto& c : cases) {
    const std::string request = "sections:" + std::to_string(c.k) + ":" + c.path;
    const auto ref = test::section_reference(request);
    const auto expected = ref["boundaries"].get<std::vector<int>>();
    const Eigen::MatrixXf reference_features = test::reference_matrix(ref, "features").cast<float>();
    EXPECT_EQ(boundaries(reference_features, c.k), expected) << c.path << ", k = " << c.k;

    const AudioSignal signal = decode_audio(c.path, 22050);
    const Eigen::MatrixXf m = mfcc(signal.samples, signal.sample_rate);
    const Eigen::MatrixXf chroma = chroma_cqt(signal.samples, signal.sample_rate);
    ASSERT_EQ(m.cols(), chroma.cols());
    Eigen::MatrixXf features(25, m.cols());
    features << m, chroma;
    EXPECT_EQ(boundaries(features, c.k), expected) << c.path << ", k = " << c.k << ", own features";
  }
  // The three parts change at 8 s and 16 s: frames 344.5 and 689.1.
  const std::string request = "sections:3:" + signals.three_parts;
  const auto parts = test::section_reference(request)["boundaries"].get<std::vector<int>>();
  ASSERT_EQ(parts.size(), 3U);
  EXPECT_NEAR(parts[1], 344.5, 2);
  EXPECT_NEAR(parts[2], 689.1, 2);
}

}  // namespace
}  // namespace kestrun::dsp
