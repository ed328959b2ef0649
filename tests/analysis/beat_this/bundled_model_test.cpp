// The weights the program ships (models/kestrun_beats_1.ckpt): that they load
// as the network their card describes, that they find the beats of a rendered
// song, and that the job falls back to the classical tracker when the file is
// missing or damaged.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "analysis/beat_acquisition.h"
#include "analysis/beat_this/checkpoint.h"
#include "analysis/beat_this/model.h"
#include "analysis/beat_this/model_weights.h"
#include "analysis/beat_this/peaks.h"
#include "analysis/beat_this/tracker.h"
#include "analysis/beat_trackers.h"
#include "dsp/log_mel.h"
#include "media/audio_decode.h"
#include "support/test_support.h"

namespace kestrun {
namespace {

namespace fs = std::filesystem;

const fs::path kSource = KESTRUN_SOURCE_DIR;
const fs::path kWeights = kSource / "models" / "kestrun_beats_1.ckpt";
const fs::path kCard = kSource / "models" / "README.md";

// The card's table rows "| `name` | value |".
std::map<std::string, std::string> card_hyper_parameters() {
  std::ifstream in(kCard);
  std::map<std::string, std::string> rows;
  const std::regex row(R"(^\|\s*`(\w+)`\s*\|\s*([^|]+?)\s*\|)");
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_search(line, m, row)) rows[m[1]] = m[2];
  }
  return rows;
}

TEST(BundledBeatModel, LoadsAsTheNetworkItsCardDescribes) {
  ASSERT_TRUE(fs::is_regular_file(kWeights)) << kWeights;
  EXPECT_LE(fs::file_size(kWeights), 12U * 1024U * 1024U) << "the package holds at most 12 MB of weights";
  const beat_this::BeatThisWeights weights =
      beat_this::load_weights(beat_this::read_checkpoint_file(kWeights));
  const beat_this::ModelConfig& c = weights.config;
  const auto card = card_hyper_parameters();
  const std::map<std::string, std::string> loaded = {
      {"spect_dim", std::to_string(c.spect_dim)},
      {"transformer_dim", std::to_string(c.transformer_dim)},
      {"ff_mult", std::to_string(c.ff_mult)},
      {"n_layers", std::to_string(c.n_layers)},
      {"head_dim", std::to_string(c.head_dim)},
      {"stem_dim", std::to_string(c.stem_dim)},
      {"sum_head", c.sum_head ? "true" : "false"},
      {"partial_transformers", c.partial_transformers ? "true" : "false"},
  };
  for (const auto& [name, value] : loaded) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(card.contains(name)) << "the card does not state it";
    EXPECT_EQ(card.at(name), value);
  }
  EXPECT_EQ(weights.layers.size(), static_cast<std::size_t>(c.n_layers));
  EXPECT_EQ(weights.blocks.size(), 3U);
}

std::vector<double> read_times(const fs::path& path) {
  std::ifstream in(path);
  std::vector<double> times;
  for (double t = 0.0; in >> t;) times.push_back(t);
  return times;
}

// Share of `times` within `window` seconds of one of `others`.
double share_near(const std::vector<double>& times, const std::vector<double>& others, double window) {
  if (times.empty()) return 0.0;
  const auto near = std::count_if(times.begin(), times.end(), [&](double t) {
    return std::any_of(others.begin(), others.end(), [&](double o) { return std::abs(o - t) <= window; });
  });
  return static_cast<double>(near) / static_cast<double>(times.size());
}

// 24 s of a pop-rock song at 126 BPM with two chords a bar, rendered from
// MIDI by tests/python/beat_corpus.py (excerpt pop_rock_126 24): a song the
// weights were not trained on; its beats come from the MIDI tempo map.
TEST(BundledBeatModel, FindsTheBeatsOfARenderedSongWithin70Ms) {
  const fs::path song = kSource / "tests" / "data" / "songs" / "pop_rock_126_24s.mp3";
  const std::vector<double> truth = read_times(fs::path(song).replace_extension(".beats"));
  ASSERT_GT(truth.size(), 45U);
  BeatThisTracker tracker(false, {{kBundledBeatModel, kWeights}});
  ASSERT_EQ(tracker.model_name(), kBundledBeatModel);
  const TrackedBeats tracked = tracker.track(decode_audio(song.string(), kAnalysisSampleRate));
  const double found = share_near(truth, tracked.beats, 0.07);
  const double right = share_near(tracked.beats, truth, 0.07);
  std::cout << fmt::format("{} true beats, {} tracked: {:.1f} % found, {:.1f} % on a true beat\n",
                           truth.size(), tracked.beats.size(), 100 * found, 100 * right);
  EXPECT_GE(found, 0.95);
  EXPECT_GE(right, 0.95);
  // Downbeats come from the network: one at nearly every bar start (every
  // fourth true beat). With two chords a bar, some bar middles get one too.
  std::vector<double> bars;
  for (std::size_t i = 0; i < truth.size(); i += 4) bars.push_back(truth[i]);
  EXPECT_GE(share_near(bars, tracked.downbeats, 0.07), 0.9);
  EXPECT_LT(tracked.downbeats.size(), tracked.beats.size() / 2);
}

// The network built for each instruction set this machine runs gives the
// portable build's logits within the parity tolerance (1e-4), so the same
// beats and downbeats; the dispatcher picks the best of them.
TEST(BundledBeatModel, EveryInstructionSetGivesThePortableLogitsAndBeats) {
  const fs::path song = kSource / "tests" / "data" / "songs" / "pop_rock_126_24s.mp3";
  const beat_this::BeatThisWeights weights =
      beat_this::load_weights(beat_this::read_checkpoint_file(kWeights));
  dsp::LogMelParams front_end;
  front_end.sample_rate = beat_this::kSampleRate;
  front_end.n_mels = weights.config.spect_dim;
  const std::vector<float> spectrogram =
      dsp::log_mel_spectrogram(decode_audio(song.string(), beat_this::kSampleRate).samples, front_end);
  const std::vector<beat_this::InstructionSet> usable = beat_this::usable_instruction_sets();
  ASSERT_FALSE(usable.empty());
  ASSERT_EQ(usable.front(), beat_this::InstructionSet::base);
  EXPECT_EQ(beat_this::network_instruction_set(), usable.back());
  const beat_this::FrameLogits portable =
      beat_this::detail::run_network_with(beat_this::InstructionSet::base, weights, spectrogram);
  const beat_this::BeatTimes portable_times = beat_this::pick_beats(portable);
  for (const beat_this::InstructionSet set : usable) {
    const beat_this::FrameLogits logits = beat_this::detail::run_network_with(set, weights, spectrogram);
    ASSERT_EQ(logits.beat.size(), portable.beat.size());
    double worst = 0.0;
    for (std::size_t i = 0; i < logits.beat.size(); ++i) {
      worst = std::max({worst, std::abs(static_cast<double>(logits.beat[i]) - portable.beat[i]),
                        std::abs(static_cast<double>(logits.downbeat[i]) - portable.downbeat[i])});
    }
    std::cout << fmt::format("{}: max |logit - portable logit| {:.3g}\n",
                             beat_this::instruction_set_name(set), worst);
    EXPECT_LE(worst, 1e-4) << beat_this::instruction_set_name(set);
    const beat_this::BeatTimes times = beat_this::pick_beats(logits);
    EXPECT_EQ(times.beats, portable_times.beats) << beat_this::instruction_set_name(set);
    EXPECT_EQ(times.downbeats, portable_times.downbeats) << beat_this::instruction_set_name(set);
  }
}

// Without final0 in the model cache the job runs the bundled weights; a
// damaged or missing file leaves the classical tracker, with the warning.
TEST(BundledBeatModel, AMissingOrDamagedFileFallsBackToTheClassicalTracker) {
  struct Case {
    const char* name;
    const char* contents;  // nullptr: no file
    const char* warning_part;
  };
  const Case cases[] = {
      {"missing", nullptr,
       "ModelUnavailable: Beat This! weights \"final0\" or \"kestrun_beats_1\" not found"},
      {"damaged", "PK\x03\x04 not really", "CheckpointError: checkpoint archive"},
      {"empty", "", "CheckpointError: checkpoint archive"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir program;
    const fs::path bundled = bundled_beat_weights(program.path());
    if (c.contents != nullptr) {
      fs::create_directories(bundled.parent_path());
      std::ofstream(bundled, std::ios::binary) << c.contents;
    }
    BeatThisTracker tracker(false, beat_this_weight_files(std::nullopt, program.path()));
    EXPECT_EQ(tracker.ready(), c.contents != nullptr);
    test::LogLines log;
    const AcquiredBeats tracked = acquire_beats(
        AudioSignal{std::vector<float>(22050, 0.0F), kAnalysisSampleRate}, tracker,
        [](const AudioSignal&, std::optional<FallbackSpectra>) {
          return ClassicalBeats{{0.5, 1.0}, {}};
        },
        log.sink());
    EXPECT_EQ(tracked.beats, (std::vector<double>{0.5, 1.0}));
    EXPECT_EQ(tracked.model, kClassicalBeatModel);
    ASSERT_EQ(log.lines.size(), 3U);
    EXPECT_EQ(log.lines[0], "Detecting beats with Beat This! (DNN)...");
    EXPECT_TRUE(log.lines[1].starts_with("⚠ Beat This! failed (")) << log.lines[1];
    EXPECT_NE(log.lines[1].find(c.warning_part), std::string::npos) << log.lines[1];
    EXPECT_TRUE(log.lines[1].ends_with("— falling back to the classical beat tracker")) << log.lines[1];
    EXPECT_EQ(log.lines[2], "Fallback beat tracker: 2 beats, 1 downbeats");
  }
}

}  // namespace
}  // namespace kestrun
