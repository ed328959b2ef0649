#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "app/core/errors.h"
#include "app/core/numeric.h"
#include "pipeline/generation_job.h"
#include "pipeline/job_stages.h"
#include "pipeline/recording_host.h"
#include "support/test_support.h"

namespace kestrun {
namespace {

using Frames = std::vector<long long>;

// Without model weights: the job falls back to the classical tracker.
class NoNeuralTracker : public NeuralBeatTracker {
 public:
  TrackedBeats track(const AudioSignal&) override {
    throw KestrunError(ErrorKind::model_unavailable, "no weights in tests");
  }
};

// The whole job on a generated 20-second click song at 100 BPM, once per sensitivity.
class SensitivityEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir();
    test::make_expr_wav(dir_->file("clicks.wav"), "0.8*sin(2*PI*2000*t)*exp(-120*mod(t+0.5,0.6))", 20.0);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  JobData run_job(double sensitivity) {
    GenerationSettings settings;
    settings.audio_path = dir_->file("clicks.wav");
    settings.auto_open_var = false;
    settings.pattern_var = CutPattern::every_beat;
    settings.sensitivity_var = sensitivity;
    JobServices services;
    services.output_dir = dir_->path().string();
    services.make_neural_tracker = [] { return std::make_unique<NoNeuralTracker>(); };
    NullUsageReporter usage;
    GenerationJob job(settings, host_, usage, services);
    EXPECT_TRUE(job.run()) << fmt::format("{}", fmt::join(host_.lines, "\n"));
    return job.data();
  }

  static test::TempDir* dir_;
  test::RecordingHost host_;
};
test::TempDir* SensitivityEndToEnd::dir_ = nullptr;

TEST_F(SensitivityEndToEnd, ZeroGivesAQuarterOfTheCutsAndOneFourTimesAsMany) {
  const JobData middle = run_job(0.5);
  const JobData low = run_job(0.0);
  const JobData high = run_job(1.0);

  const std::size_t n = middle.pattern_cut_frames.size();
  ASSERT_GE(n, 25U);  // a beat every 0.6 s over 20 s
  EXPECT_EQ(low.pattern_cut_frames, middle.pattern_cut_frames);
  EXPECT_EQ(high.pattern_cut_frames, middle.pattern_cut_frames);
  // Every fourth cut from the first; three cuts in every gap. The steady
  // clicks carry a voice-band tone, so the flow step then leaves out some
  // cuts where the voice is strong; its line gives the count that remains.
  const auto summaries = host_.starting_with("Cut frames: ");
  ASSERT_EQ(summaries.size(), 3U);
  const std::size_t markers = middle.markers.size();
  EXPECT_EQ(summaries[0],
            fmt::format("Cut frames: {} (sens 0.50 ×1.00), Markers: {}, slow_mode=False", n, markers));
  EXPECT_EQ(summaries[1], fmt::format("Cut frames: {} (sens 0.00 ×0.25), Markers: {}, slow_mode=False",
                                      (n + 3) / 4, markers));
  EXPECT_EQ(summaries[2], fmt::format("Cut frames: {} (sens 1.00 ×4.00), Markers: {}, slow_mode=False",
                                      4 * n - 3, markers));
  const auto flows = host_.starting_with("Flow: ");
  ASSERT_EQ(flows.size(), 3U);
  EXPECT_TRUE(flows[0].ends_with(fmt::format("→ {} cuts", middle.cut_frames.size()))) << flows[0];
  EXPECT_TRUE(flows[1].ends_with(fmt::format("→ {} cuts", low.cut_frames.size()))) << flows[1];
  EXPECT_TRUE(flows[2].ends_with(fmt::format("→ {} cuts", high.cut_frames.size()))) << flows[2];
  EXPECT_LE(low.cut_frames.size(), (n + 3) / 4);
  EXPECT_LE(high.cut_frames.size(), 4 * n - 3);

  // The summary line comes between the pattern line and the flow step.
  const auto pattern = std::find(host_.lines.begin(), host_.lines.end(), "Pattern: every_beat");
  ASSERT_NE(pattern, host_.lines.end());
  EXPECT_EQ(*(pattern + 1), summaries[0]);
  EXPECT_EQ(*(pattern + 2), flows[0]);
  EXPECT_EQ(*(pattern + 3), "Build sequence...");

  const auto report = job_report_json(GenerationSettings{}, high);
  EXPECT_EQ(report["pattern_cut_frames"].size(), n);
  EXPECT_EQ(report["cut_frames"].size(), high.cut_frames.size());
  EXPECT_FALSE(report.contains("bar_patterns"));
}

// The cut stages on injected working data: a beat every 0.5 s for 20 s at
// 25 fps, a bar every four beats, medium energy and no voice.
class CutStages : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& d = data_;
    d.timeline_fps = 25.0;
    d.analysed_duration_s = 20.0;
    for (int i = 0; i < 40; ++i) {
      d.beat_times.push_back(i * 0.5);
      if (i % 4 == 0) d.bar_times.push_back(i * 0.5);
      if (i + 1 < 40) d.subdivision_times.push_back(i * 0.5 + 0.25);
    }
    d.beat_frames = times_to_frames(d.beat_times, 25.0);
    d.bar_frames = times_to_frames(d.bar_times, 25.0);
    d.upbeat_frames = times_to_frames(d.subdivision_times, 25.0);
    d.energy.assign(40, 0.5);
    d.vocal.assign(40, 0.5);
  }

  // The cut choice and the refinement with the settings and the data.
  JobData run_cut_stages() {
    JobContext job{settings_, host_, usage_, services_, JobRandom{}, data_};
    job.rng.seed(7);
    stage_cut_pattern(job);
    stage_refine_cuts(job);
    return job.data;
  }

  GenerationSettings settings_;
  JobData data_;
  test::RecordingHost host_;
  NullUsageReporter usage_;
  JobServices services_;
};

TEST_F(CutStages, ADropGetsItsBurstInTheHalfSecondBeforeIt) {
  settings_.pattern_var = CutPattern::every_beat;
  data_.drops = {10.0};
  const JobData result = run_cut_stages();

  // 9.5 s (frame 237) is a beat already; 240, 242, 245 and 247 are new, the
  // drop's own frame 250 is a beat, and nothing is added after it.
  const Frames burst = {240, 242, 245, 247};
  Frames expected = result.pattern_cut_frames;
  expected.insert(expected.end(), burst.begin(), burst.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(result.cut_frames, expected);
  EXPECT_EQ(host_.starting_with("Flow: "),
            std::vector<std::string>{"Flow: +4 drop bursts, +0 build-up cuts, -0 vocal-respect → 44 cuts"});
}

TEST_F(CutStages, TheSlowModeFollowsThePatternTheUserSelected) {
  data_.drops = {10.0};
  data_.section_moods = {{0.0, 20.0, "energetic", 1.0, {}}};

  // A user's half_time is slow even when every section is cut on every beat.
  settings_.pattern_var = CutPattern::half_time;
  settings_.auto_mood_var = true;
  JobData result = run_cut_stages();
  EXPECT_EQ(result.pattern_cut_frames, result.beat_frames);
  EXPECT_EQ(result.cut_frames, result.beat_frames);  // no drop burst
  EXPECT_EQ(host_.starting_with("  → "), std::vector<std::string>{"  → energetic → every_beat: 40 cuts"});
  ASSERT_EQ(host_.starting_with("Cut frames: ").size(), 1U);
  EXPECT_TRUE(host_.starting_with("Cut frames: ")[0].ends_with("slow_mode=True"));
  EXPECT_TRUE(host_.starting_with("Flow: ").empty());

  // A user's energy_map is not slow, whatever patterns the bars get.
  host_.lines.clear();
  settings_.pattern_var = CutPattern::energy_map;
  settings_.per_bar_dynamic_var = true;
  result = run_cut_stages();
  ASSERT_TRUE(result.bar_patterns);
  EXPECT_EQ(result.bar_patterns->size(), 10U);
  EXPECT_TRUE(host_.starting_with("Auto pattern per sezione").empty());
  EXPECT_TRUE(host_.starting_with("Cut frames: ")[0].ends_with("slow_mode=False"));
  EXPECT_EQ(host_.starting_with("Flow: ").size(), 1U);

  // The report keeps both cut lists and the bar patterns.
  const auto report = job_report_json(settings_, result);
  EXPECT_EQ(report["bar_patterns"], *result.bar_patterns);
  EXPECT_EQ(report["pattern_cut_frames"], result.pattern_cut_frames);
  EXPECT_EQ(report["cut_frames"], result.cut_frames);
}

// A clip gone before the timeline is written matters only when a cut uses it:
// otherwise the edit stays exactly as built, without a line.
TEST(KeepPresentClips, AGoneClipThatNoCutUsesChangesNothing) {
  const test::TempDir dir;
  std::ofstream(dir.file("used.mp4")) << "video";
  const GenerationSettings settings;
  test::RecordingHost host;
  NullUsageReporter usage;
  const JobServices services;
  JobContext job{settings, host, usage, services, JobRandom{}, JobData{}};
  job.data.clips = {{dir.file("used.mp4"), 25, 25.0}, {dir.file("gone.mp4"), 25, 25.0}};
  job.data.edit_entries = {{dir.file("used.mp4"), 0, 12, 25.0, 12}, {dir.file("used.mp4"), 12, 25, 25.0, 13}};
  const auto entries = job.data.edit_entries;

  stage_keep_present_clips(job);
  EXPECT_TRUE(host.lines.empty());
  EXPECT_EQ(job.data.clips.size(), 2U);
  ASSERT_EQ(job.data.edit_entries.size(), entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(job.data.edit_entries[i].startFrame, entries[i].startFrame);
    EXPECT_EQ(job.data.edit_entries[i].timeline_frames, entries[i].timeline_frames);
  }
}

}  // namespace
}  // namespace kestrun
