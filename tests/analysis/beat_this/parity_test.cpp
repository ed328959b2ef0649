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
#include "analysis/dsp/librosa_reference.h"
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

struct Lines {
  std::vector<std::string> lines;
  LogSink sink() {
    return [this](const std::string& line) { lines.push_back(line); };
  }
};

// Makes a checkpoint with `checkpoint_args` where the tracker looks for it,
// a song of `seconds`, and compares the C++ logits and the tracker's times
// and log line with the reference's.
void expect_parity(const std::vector<std::string>& checkpoint_args, double seconds) {
  test::TempDir dir;
  std::filesystem::create_directories(dir.path() / "beat_this");
  const std::string checkpoint = (dir.path() / "beat_this" / "final0.ckpt").string();
  std::vector<std::string> make = {"checkpoint", checkpoint};
  make.insert(make.end(), checkpoint_args.begin(), checkpoint_args.end());
  test::torch_reference(make);
  const std::string song = dir.file("song.wav");
  test::make_expr_wav(song, test::music_expr(), seconds);
  const nlohmann::json reference = test::torch_reference({"frames", checkpoint, song});

  const BeatThisWeights weights = load_weights(read_checkpoint_file(checkpoint));
  const AudioSignal audio = decode_audio(song, kSampleRate);
  const FrameLogits logits = signal_logits(weights, audio.samples);
  ASSERT_EQ(logits.beat.size(), reference["frames"].get<std::size_t>());
  const double beat_error = max_abs_error(logits.beat, reference["beat_logits"]);
  const double downbeat_error = max_abs_error(logits.downbeat, reference["downbeat_logits"]);
  std::cout << fmt::format("{} s, {} frames: max |logit error| beat {:.3g}, downbeat {:.3g}\n", seconds,
                           logits.beat.size(), beat_error, downbeat_error);
  EXPECT_LE(beat_error, kLogitTolerance);
  EXPECT_LE(downbeat_error, kLogitTolerance);

  // The tracker finds the checkpoint in the model cache folder.
  BeatThisTracker tracker("final0", false,
                          beat_this_weight_candidates("final0", dir.path().string(), "/nonexistent"));
  Lines log;
  const TrackedBeats tracked = acquire_beats(
      song, tracker,
      [](const std::string&) -> std::vector<double> {
        ADD_FAILURE() << "fallback must not run";
        return {};
      },
      log.sink());
  const auto beats = reference["beats"].get<std::vector<double>>();
  const auto downbeats = reference["downbeats"].get<std::vector<double>>();
  EXPECT_GT(beats.size(), seconds) << "enough beats to compare";
  EXPECT_EQ(tracked.beats, beats);
  EXPECT_EQ(tracked.downbeats, downbeats);
  ASSERT_EQ(log.lines.size(), 2U);
  EXPECT_EQ(log.lines[1],
            fmt::format("✓ Beat This!: {} beats, {} downbeats", beats.size(), downbeats.size()));
}

TEST(BeatThisParity, PublishedArchitectureMatchesTheReferenceOnThirtySeconds) {
  KESTRUN_REQUIRE_TORCH_REFERENCE();
  // float32 weights under the key names that compiled training leaves.
  expect_parity({"--seed", "1"}, 30.0);
}

TEST(BeatThisParity, SmallArchitectureMatchesTheReferenceOnEightMinutesInExcerpts) {
  KESTRUN_REQUIRE_TORCH_REFERENCE();
  // float16 weights, plain key names, independent heads: 17 excerpts.
  expect_parity({"--seed", "2", "--small", "--half", "--plain-keys"}, 480.0);
}

TEST(BeatThisTracker, FallsBackWhenTheCheckpointIsBroken) {
  test::TempDir dir;
  std::filesystem::create_directories(dir.path() / "beat_this");
  { std::ofstream(dir.path() / "beat_this" / "final0.ckpt") << "not a checkpoint"; }
  BeatThisTracker tracker("final0", false,
                          beat_this_weight_candidates("final0", dir.path().string(), "/nonexistent"));
  Lines log;
  const TrackedBeats tracked = acquire_beats(
      "/nonexistent.wav", tracker,
      [](const std::string&) {
        return std::vector<double>{0.5, 1.0};
      },
      log.sink());
  EXPECT_EQ(tracked.beats.size(), 2U);
  ASSERT_EQ(log.lines.size(), 3U);
  EXPECT_NE(log.lines[1].find("CheckpointError: checkpoint archive"), std::string::npos) << log.lines[1];
}

}  // namespace
}  // namespace kestrun::beat_this
