// The beat corrections from the command line to the report, on a click track
// whose bars are known: a click every half second from 0.5 s, every fourth one
// accented from 1.0 s on, so that the first click is a pickup of one beat.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "cli/case_table.h"
#include "support/test_support.h"

namespace kestrun {
namespace {

constexpr double kSongS = 16.0;
constexpr double kPeriodS = 0.5;
constexpr double kFirstAccentS = 1.0;
constexpr double kBarS = 4 * kPeriodS;

struct JobRun {
  int exit_code = -1;
  std::string log;
  nlohmann::json report;
};

class BeatCorrectionsCli : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir();
    // Beat k (k >= 1) at k/2 s; the accent on every fourth from beat 2.
    test::make_expr_wav(dir_->file("accents.wav"),
                        "gte(t,0.5)*(0.3+0.6*eq(mod(round(t/0.5),4),2))*sin(2*PI*1000*t)*exp(-60*mod(t,0.5))",
                        kSongS);
    std::filesystem::create_directories(dir_->path() / "clips");
    test::make_video(dir_->file("clips/a.mp4"), "25", 6.0);
    test::make_video(dir_->file("clips/b.mp4"), "25", 6.0);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  // A generate run on the click track with `args` added; its report.
  static JobRun generate(const std::string& name, std::vector<std::string> args) {
    const std::string out = dir_->file(name);
    std::filesystem::create_directories(out);
    std::vector<std::string> all = {"generate", "--song",   dir_->file("accents.wav"), "--out-dir",
                                    out,        "--report", out + "/report.json"};
    all.insert(all.end(), args.begin(), args.end());
    const test::CliOutcome outcome = test::run_cli_env(all);
    JobRun run{outcome.exit_code, outcome.out + outcome.err, nullptr};
    std::ifstream report(out + "/report.json");
    if (report) run.report = nlohmann::json::parse(report);
    return run;
  }

  static std::vector<double> yellow_markers(const JobRun& run) {
    std::vector<double> times;
    for (const auto& marker : run.report["markers"]) {
      if (marker["color"] == "Yellow") times.push_back(marker["time"].get<double>());
    }
    return times;
  }

  static test::TempDir* dir_;
};
test::TempDir* BeatCorrectionsCli::dir_ = nullptr;

// How far a time lies from the nearest accent.
double off_accent(double t) {
  const double bars = (t - kFirstAccentS) / kBarS;
  return std::abs(bars - std::round(bars)) * kBarS;
}

TEST_F(BeatCorrectionsCli, BarStartsHerePutsABarMarkerOnEveryAccent) {
  const JobRun plain = generate("plain", {});
  ASSERT_EQ(plain.exit_code, 0) << plain.log;
  // Without it the bars count from the first beat, a beat before the accents.
  ASSERT_FALSE(yellow_markers(plain).empty());
  EXPECT_GT(off_accent(yellow_markers(plain).front()), 0.4);

  const JobRun fixed = generate("fixed", {"--first-downbeat", "1.0"});
  ASSERT_EQ(fixed.exit_code, 0) << fixed.log;
  const std::vector<double> bars = yellow_markers(fixed);
  // One marker per accent from the first to the last bar of the song.
  EXPECT_EQ(bars.size(), static_cast<std::size_t>((kSongS - kFirstAccentS) / kBarS) + 1)
      << fmt::format("{}", bars);
  for (double t : bars) EXPECT_LT(off_accent(t), 0.05) << t;
  EXPECT_NE(fixed.log.find("Bars start at the beat nearest 1.00s, every 4 beats both ways"),
            std::string::npos)
      << fixed.log;
  // The beats themselves are those of the plain run; the report keeps the tracked ones.
  EXPECT_EQ(fixed.report["beat_times"], plain.report["beat_times"]);
  EXPECT_EQ(fixed.report["detected_beat_times"], plain.report["detected_beat_times"]);
  EXPECT_EQ(fixed.report["settings"]["first_downbeat_var"], 1.0);
}

// Half the tempo keeps the beats the bar start falls on, whichever half they are.
TEST_F(BeatCorrectionsCli, HalfTheTempoKeepsTheHalfTheBarStartChooses) {
  for (const double bar_start : {1.0, 1.5}) {
    const JobRun run = generate(fmt::format("half_{}", bar_start),
                                {"--tempo-scale", "0.5", "--first-downbeat", fmt::format("{}", bar_start)});
    ASSERT_EQ(run.exit_code, 0) << run.log;
    const auto beats = run.report["beat_times"].get<std::vector<double>>();
    ASSERT_GE(beats.size(), 10U);
    EXPECT_NEAR(beats[1] - beats[0], 2 * kPeriodS, 0.01);
    const double phase = std::fmod(beats[0], 2 * kPeriodS);
    EXPECT_NEAR(phase, std::fmod(bar_start, 2 * kPeriodS), 0.05) << fmt::format("{}", beats);
    EXPECT_NEAR(yellow_markers(run).front(), bar_start, 0.05);
    EXPECT_EQ(run.report["settings"]["tempo_scale_var"], "0.5");
    EXPECT_NE(run.log.find("Tempo ×½"), std::string::npos) << run.log;
  }
}

TEST_F(BeatCorrectionsCli, AHalfBeatShiftMovesEveryCutOfEveryBeatByHalfAPeriod) {
  const std::vector<std::string> every_beat = {"--clips",    dir_->file("clips"), "--pattern",
                                               "every_beat", "--timeline-fps",    "25"};
  const JobRun plain = generate("every_beat", every_beat);
  std::vector<std::string> shifted_args = every_beat;
  shifted_args.insert(shifted_args.end(), {"--beat-shift", "half"});
  const JobRun shifted = generate("every_beat_shifted", shifted_args);
  ASSERT_EQ(plain.exit_code, 0) << plain.log;
  ASSERT_EQ(shifted.exit_code, 0) << shifted.log;
  const auto beats = plain.report["beat_times"].get<std::vector<double>>();
  const auto moved = shifted.report["beat_times"].get<std::vector<double>>();
  ASSERT_GE(moved.size(), beats.size() - 1);
  for (std::size_t i = 0; i < moved.size(); ++i) EXPECT_NEAR(moved[i] - beats[i], kPeriodS / 2, 1e-6) << i;

  // Every cut on a beat, half a period (6.25 frames at 25 fps) later.
  const auto cuts = plain.report["pattern_cut_frames"].get<std::vector<long long>>();
  const auto moved_cuts = shifted.report["pattern_cut_frames"].get<std::vector<long long>>();
  ASSERT_FALSE(cuts.empty());
  ASSERT_GE(moved_cuts.size(), cuts.size() - 1);
  for (std::size_t i = 0; i < std::min(cuts.size(), moved_cuts.size()); ++i) {
    const long long step = moved_cuts[i] - cuts[i];
    EXPECT_TRUE(step == 6 || step == 7) << i << ": " << cuts[i] << " → " << moved_cuts[i];
  }
  EXPECT_NE(shifted.log.find("Beats moved half a beat later (+250ms)"), std::string::npos) << shifted.log;
}

TEST_F(BeatCorrectionsCli, ABarStartAfterTheSongEndsTheJobWithAClearLine) {
  const JobRun run = generate("late", {"--first-downbeat", "99"});
  EXPECT_NE(run.exit_code, 0);
  EXPECT_NE(run.log.find("first downbeat: 99.00 s lies after the end of the song (16.00 s)"),
            std::string::npos)
      << run.log;
  EXPECT_FALSE(std::filesystem::exists(dir_->file("late/kestrun_accents.otio")));
}

}  // namespace
}  // namespace kestrun
