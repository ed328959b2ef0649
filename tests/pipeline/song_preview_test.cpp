/*
 * Holds the song preview against a real job, so that the grid shown before a run is the grid the
 * job then cuts on. Both get the same settings and equal services; preview_song() gives the
 * uncorrected beats, preview_grid() applies the corrections, and the results are compared with the
 * job's data. The remaining tests cover an unreadable song, the tempo text and the change from cut
 * frames to song time, the last two without any audio.
 */
#include "pipeline/song_preview.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "analysis/beat_grid.h"
#include "app/core/errors.h"
#include "pipeline/generation_job.h"
#include "pipeline/recording_host.h"
#include "support/test_support.h"

namespace kestrun {
namespace {

// Hears the song's clicks a little late and a little unevenly, with a
// downbeat on every fourth one after a one-beat pickup; or, without its
// model, cannot run and leaves the beats to the classical fallback.
class PreviewTracker : public NeuralBeatTracker {
 public:
  explicit PreviewTracker(bool ready) : ready_(ready) {}
  TrackedBeats track(const AudioSignal& signal) override {
    if (!ready_) throw KestrunError(ErrorKind::model_unavailable, "no weights in tests");
    TrackedBeats tracked;
    // For a song of 4 s this gives eight beats, as the ninth would fall at 4.02. They run 0.024,
    // 0.52, 1.02, 1.524 and so on: every third one is 4 ms later, so the fitted grid cannot simply
    // equal the detected beats.
    for (int i = 0; 0.5 * i + 0.02 < signal.duration_s(); ++i) {
      tracked.beats.push_back(0.5 * i + 0.02 + (i % 3 == 0 ? 0.004 : 0.0));
      // Taken from the beat just added, so a downbeat is exactly equal to one of the beats. With i
      // at 1 and 5 they fall at 0.52 and 2.52.
      if (i % 4 == 1) tracked.downbeats.push_back(tracked.beats.back());
    }
    return tracked;
  }
  bool ready() const override { return ready_; }
  std::string model_name() const override { return "preview_model"; }

 private:
  bool ready_;
};

class SongPreviewTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir();
    test::make_clicks(dir_->file("clicks.wav"), 4.0);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  // Called once for the preview and once for the job, so each has its own tracker and nothing
  // heard by one can reach the other.
  static JobServices services(bool neural_ready) {
    JobServices services;
    // The flag is captured by value, because the lambda is called after this function has
    // returned.
    services.make_neural_tracker = [neural_ready] { return std::make_unique<PreviewTracker>(neural_ready); };
    services.output_dir = dir_->path().string();
    return services;
  }

  static test::TempDir* dir_;
};
test::TempDir* SongPreviewTest::dir_ = nullptr;

// The window's grid is the job's: the preview's uncorrected beats, with the
// corrections made in the window, give the beats and bars the job cuts on.
TEST_F(SongPreviewTest, ThePreviewsGridWithItsCorrectionsIsTheJobs) {
  // The cases cover scaling up and down, a shift, a typed tempo, a given bar start and bars from
  // the downbeats, with the neural tracker and with the fallback. The bar start of 1.03 lies a
  // little beside the beat heard at 1.02, as a click in a window would.
  const struct {
    const char* name;
    bool neural_ready;
    TempoScale scale;
    BeatShift shift;
    std::optional<double> first_downbeat;
    bool from_downbeats;
    std::optional<double> bpm;
  } cases[] = {
      {"no correction", true, TempoScale::unchanged, BeatShift::none, std::nullopt, false, std::nullopt},
      {"×2 and a bar start", true, TempoScale::doubled, BeatShift::none, 1.03, false, std::nullopt},
      {"×½ from the downbeats", true, TempoScale::halved, BeatShift::none, std::nullopt, true, std::nullopt},
      {"fallback, half a beat at a typed tempo and a bar start", false, TempoScale::unchanged,
       BeatShift::half, 1.5, false, 119.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GenerationSettings settings;
    settings.audio_path = dir_->file("clicks.wav");
    settings.auto_open_var = false;
    // Three beats to the bar, while the tracker's downbeats come every four. Bars counted from the
    // signature and bars taken from the downbeats therefore differ, and a mix-up between them
    // shows.
    settings.ts_var = TimeSignature::three_four;
    settings.tempo_scale_var = c.scale;
    settings.beat_shift_var = c.shift;
    settings.first_downbeat_var = c.first_downbeat;
    settings.bars_from_downbeats_var = c.from_downbeats;
    settings.bpm_var = c.bpm;

    const SongPreview preview = preview_song(settings, services(c.neural_ready));
    test::RecordingHost host;
    NullUsageReporter usage;
    GenerationJob job(settings, host, usage, services(c.neural_ready));
    ASSERT_TRUE(job.run()) << host.lines.back();
    const JobData& data = job.data();

    EXPECT_EQ(preview.song, *settings.audio_path);
    // Times are compared exactly, without a tolerance: preview and job have to reach them by the
    // same calculation, not merely come close.
    EXPECT_EQ(preview.duration_s, data.analysed_duration_s);
    EXPECT_EQ(preview.detected_beat_times, data.detected_beat_times);
    // The job's grid is optional and the next line reads it, so a missing one must end the test
    // here.
    ASSERT_TRUE(data.grid && data.grid->accepted);
    EXPECT_EQ(preview.grid_beat_times, data.grid->grid) << "kept as fitted, before any correction";
    EXPECT_EQ(preview.downbeat_times, data.downbeat_times);
    EXPECT_EQ(preview.tracked_downbeats, c.neural_ready);
    EXPECT_EQ(preview.beat_model, data.beat_model);
    // The moods are compared by index below, so both lists need the same length first.
    ASSERT_EQ(preview.sections.size(), data.section_moods.size());
    for (std::size_t i = 0; i < preview.sections.size(); ++i) {
      EXPECT_EQ(preview.sections[i].start, data.section_moods[i].start);
      EXPECT_EQ(preview.sections[i].mood, data.section_moods[i].mood);
    }

    // Only now do the corrections come in; up to here the preview held the beats as detected and
    // fitted.
    const PreviewGrid grid = preview_grid(preview, settings);
    EXPECT_EQ(grid.beat_times, data.beat_times);
    EXPECT_EQ(grid.bar_times, data.bar_times);
    EXPECT_EQ(grid.bar_origin, data.bar_origin);
    EXPECT_EQ(grid.beats_per_bar, 3);
    // The corrections' lines are the job's, in its order.
    for (const auto& line : grid.log_lines) {
      EXPECT_NE(std::find(host.lines.begin(), host.lines.end(), line), host.lines.end()) << line;
    }
    // The corrections speak up only when there are some: no lines when all five settings are at
    // rest, and at least one line as soon as any of them is set.
    EXPECT_EQ(grid.log_lines.empty(), settings.tempo_scale_var == TempoScale::unchanged &&
                                          settings.beat_shift_var == BeatShift::none &&
                                          !settings.first_downbeat_var && !settings.bars_from_downbeats_var &&
                                          !settings.bpm_var);
  }
}

TEST_F(SongPreviewTest, ASongThatCannotBeReadFailsThePreview) {
  GenerationSettings settings;
  settings.audio_path = dir_->file("missing.wav");
  // No test creates this file, so reading the song fails. The kind of exception is left open.
  EXPECT_ANY_THROW(preview_song(settings, services(true)));
}

TEST(SongPreviewText, TempoAndTimeSignature) {
  // Beats 60/128 s apart give 128 BPM. A single beat has no distance to another, so it reads "No
  // beats" just like an empty list.
  const struct {
    std::vector<double> beats;
    TimeSignature signature;
    const char* expected;
  } cases[] = {
      {test::regular_beats(8, 60.0 / 128.0), TimeSignature::four_four, "128.0 BPM, 4/4"},
      {test::regular_beats(8, 0.5), TimeSignature::seven_four, "120.0 BPM, 7/4"},
      {{1.0}, TimeSignature::three_four, "No beats, 3/4"},
      {{}, TimeSignature::four_four, "No beats, 4/4"},
  };
  for (const auto& c : cases) {
    PreviewGrid grid;
    grid.beat_times = c.beats;
    grid.bpm = tempo_bpm(c.beats);
    GenerationSettings settings;
    settings.ts_var = c.signature;
    EXPECT_EQ(tempo_text(grid, settings), c.expected);
  }
}

// Cut frames at the timeline's rate become song time, the segment's start added.
TEST(SongPreviewCuts, FramesBecomeSecondsOfTheSong) {
  // A time is the frame divided by the rate, plus the segment's start: frame 25 at 25 fps in a
  // segment from 10 s is 1 + 10 = 11 s. A rate of zero gives an empty list, as there is nothing to
  // divide by.
  const struct {
    double fps;
    std::optional<SegmentBounds> segment;
    std::vector<long long> frames;
    std::vector<double> expected;
  } cases[] = {
      {25.0, std::nullopt, {0, 25, 50}, {0.0, 1.0, 2.0}},
      {25.0, SegmentBounds{10.0, 20.0}, {0, 25}, {10.0, 11.0}},
      {0.0, std::nullopt, {10}, {}},  // no timeline rate yet
  };
  for (const auto& c : cases) {
    JobData data;
    data.timeline_fps = c.fps;
    data.segment = c.segment;
    data.cut_frames = c.frames;
    EXPECT_EQ(cut_times_in_song(data), c.expected);
  }
}

}  // namespace
}  // namespace kestrun
