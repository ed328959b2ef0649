// The network, chunking and peak picking against the published package, on
// checkpoints with random weights that the reference script saves with the
// published checkpoints' structure.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>

#include <fmt/format.h>

#include "analysis/beat_acquisition.h"
#include "analysis/beat_this/checkpoint.h"
#include "analysis/beat_this/torch_reference.h"
#include "analysis/beat_this/tracker.h"
#include "analysis/beat_trackers.h"
#include "dsp/librosa_reference.h"
#include "media/audio_decode.h"
#include "support/test_support.h"

namespace kestrun::beat_this {
namespace {

// Logits of order 1 agree to 1e-4: both sides compute in single precision,
// in different orders, through some 30 layers; the reference's own results
// move by about 1e-5 between two BLAS libraries.
constexpr double kLogitTolerance = 1e-4;

double max_abs_error(const std::vector<float>& ours, const nlohmann::json& reference) {
  double worst = 0.0;
  for (std::size_t i = 0; i < ours.size(); ++i) {
    worst = std::max(worst, std::abs(static_cast<double>(ours[i]) - reference[i].get<double>()));
  }
  return worst;
}

using test::LogLines;

// The reference's answers: stored, or computed now by the package.
using Reference = nlohmann::json (*)(const std::vector<std::string>&);

// A checkpoint made with `checkpoint_args` where the tracker looks for it, a
// song of `seconds`, and the reference's logits and times for them.
struct ParityRun {
  test::TempDir dir;
  std::string checkpoint;
  std::string song;
  nlohmann::json reference;

  ParityRun(const std::vector<std::string>& checkpoint_args, double seconds,
            Reference torch_reference = test::torch_reference) {
    std::filesystem::create_directories(dir.path() / "beat_this");
    checkpoint = (dir.path() / "beat_this" / "final0.ckpt").string();
    std::vector<std::string> make = {"checkpoint", checkpoint};
    make.insert(make.end(), checkpoint_args.begin(), checkpoint_args.end());
    torch_reference(make);
    song = dir.file("song.wav");
    test::make_expr_wav(song, test::music_expr(), seconds);
    reference = torch_reference({"frames", checkpoint, song});
  }

  std::vector<double> beats() const { return reference["beats"].get<std::vector<double>>(); }
  std::vector<double> downbeats() const { return reference["downbeats"].get<std::vector<double>>(); }
};

// Our logits within the tolerance of the reference's, and the same times.
void expect_parity(const std::vector<std::string>& checkpoint_args, double seconds,
                   Reference torch_reference = test::torch_reference) {
  const ParityRun run(checkpoint_args, seconds, torch_reference);
  const BeatThisWeights weights = load_weights(read_checkpoint_file(run.checkpoint));
  const FrameLogits logits = signal_logits(weights, decode_audio(run.song, kSampleRate).samples);
  ASSERT_EQ(logits.beat.size(), run.reference["frames"].get<std::size_t>());
  const double beat_error = max_abs_error(logits.beat, run.reference["beat_logits"]);
  const double downbeat_error = max_abs_error(logits.downbeat, run.reference["downbeat_logits"]);
  std::cout << fmt::format("{} s, {} frames: max |logit error| beat {:.3g}, downbeat {:.3g}\n", seconds,
                           logits.beat.size(), beat_error, downbeat_error);
  EXPECT_LE(beat_error, kLogitTolerance);
  EXPECT_LE(downbeat_error, kLogitTolerance);
  const BeatTimes times = pick_beats(logits);
  EXPECT_GT(run.beats().size(), seconds) << "enough beats to compare";
  EXPECT_EQ(times.beats, run.beats());
  EXPECT_EQ(times.downbeats, run.downbeats());
}

TEST(BeatThisParity, PublishedArchitectureMatchesTheReferenceOnTenSeconds) {
  KESTRUN_REQUIRE_TORCH_REFERENCE();
  // float32 weights under the key names that compiled training leaves; the
  // package runs now, so that a change of it shows here.
  expect_parity({"--seed", "1"}, 10.0, test::live_torch_reference);
}

TEST(BeatThisParity, SmallArchitectureMatchesTheReferenceAcrossExcerpts) {
  KESTRUN_REQUIRE_TORCH_REFERENCE();
  // float16 weights, plain key names, independent heads: three excerpts, the
  // last moved back to end with the song.
  expect_parity({"--seed", "2", "--small", "--half", "--plain-keys"}, 70.0);
}

TEST(BeatThisTracker, FindsTheCheckpointInTheModelCacheAndLogsItsCounts) {
  KESTRUN_REQUIRE_TORCH_REFERENCE();
  const ParityRun run({"--seed", "3", "--small"}, 20.0);
  BeatThisTracker tracker("final0", false,
                          beat_this_weight_candidates("final0", run.dir.path().string(), "/nonexistent"));
  LogLines log;
  const TrackedBeats tracked = acquire_beats(
      decode_audio(run.song, kAnalysisSampleRate), tracker,
      [](const AudioSignal&, std::optional<FallbackSpectra>) -> ClassicalBeats {
        ADD_FAILURE() << "fallback must not run";
        return {};
      },
      log.sink());
  EXPECT_GT(tracked.beats.size(), 10U);
  EXPECT_EQ(tracked.beats, run.beats());
  EXPECT_EQ(tracked.downbeats, run.downbeats());
  ASSERT_EQ(log.lines.size(), 2U);
  EXPECT_EQ(log.lines[1], fmt::format("✓ Beat This!: {} beats, {} downbeats", tracked.beats.size(),
                                      tracked.downbeats.size()));
}

TEST(BeatThisTracker, FallsBackWhenTheCheckpointIsBroken) {
  test::TempDir dir;
  std::filesystem::create_directories(dir.path() / "beat_this");
  { std::ofstream(dir.path() / "beat_this" / "final0.ckpt") << "not a checkpoint"; }
  BeatThisTracker tracker("final0", false,
                          beat_this_weight_candidates("final0", dir.path().string(), "/nonexistent"));
  LogLines log;
  const TrackedBeats tracked = acquire_beats(
      AudioSignal{std::vector<float>(22050, 0.0F), kAnalysisSampleRate}, tracker,
      [](const AudioSignal&, std::optional<FallbackSpectra>) {
        return ClassicalBeats{{0.5, 1.0}, {}};
      },
      log.sink());
  EXPECT_EQ(tracked.beats.size(), 2U);
  ASSERT_EQ(log.lines.size(), 3U);
  EXPECT_NE(log.lines[1].find("CheckpointError: checkpoint archive"), std::string::npos) << log.lines[1];
}

}  // namespace
}  // namespace kestrun::beat_this
