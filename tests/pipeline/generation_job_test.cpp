/*
 * Runs whole generation jobs on small generated media and checks what they leave behind: log
 * lines, dialog and finish calls at the host, usage events, the job's data and the timeline on
 * disk. One temporary folder with a four-second tone and two clips is made for the suite and
 * shared by its tests, while each test gets a fresh host and usage recorder. A test fills
 * GenerationSettings, replaces parts of JobServices where it needs to, builds the job and calls
 * run() before it reads any result. The JobSeed tests at the end run no job and compare only the
 * seed text made from the settings.
 */
#include "pipeline/generation_job.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <tuple>

#include "app/core/private_paths.h"
#include "app/core/text_format.h"
#include "pipeline/job_seed.h"
#include "pipeline/recording_host.h"
#include "support/test_support.h"

namespace kestrun {
namespace {

// A neural tracker that hears a beat every half second from 0.25 s on.
class ScriptedTracker : public NeuralBeatTracker {
 public:
  // The audio is ignored, so counts and times expected below follow from these numbers alone:
  // eight beats 0.5 s apart give 120 BPM, and the downbeats at 0.25 and 2.25 lie four beats apart,
  // which is one bar of 4/4.
  TrackedBeats track(const AudioSignal&) override {
    return {{0.25, 0.75, 1.25, 1.75, 2.25, 2.75, 3.25, 3.75}, {0.25, 2.25}};
  }
};

// Keeps what the job reports in the order it comes, and can play a reporter that is offline. Both
// methods record first and throw afterwards, so a test can still see a call that failed.
class RecordingUsage : public UsageReporter {
 public:
  void track_step(const std::string& step) override {
    steps.push_back(step);
    if (throw_always) throw std::runtime_error("offline");
  }
  void report_event(const std::string& name, const nlohmann::json& meta) override {
    events.emplace_back(name, meta);
    if (throw_always) throw std::runtime_error("offline");
  }
  std::vector<std::string> steps;
  std::vector<std::pair<std::string, nlohmann::json>> events;
  // Set by a test before run(); from then on both kinds of report throw, steps as well as events.
  bool throw_always = false;
};

// The media folder is static because making sound and video files for every test would be slow;
// tests may read it but should send differing outputs elsewhere. The host and the recorder are
// plain members, so no log line or event carries over from one test to the next.
class GenerationJobTest : public ::testing::Test {
 protected:
  // The lengths fix the frame counts checked later: 1 s at 25 fps is 25 frames, and 2 s is 50. The
  // song lasts 4 s, just enough for the tracker's last beat at 3.75.
  static void SetUpTestSuite() {
    dir_ = new test::TempDir();
    test::make_tone(dir_->file("song.wav"), 4.0);
    test::make_video(dir_->file("a.mp4"), "25", 1.0);
    test::make_video(dir_->file("b.mov"), "25", 2.0);
  }
  static void TearDownTestSuite() {
    delete dir_;
    // Cleared after the delete so that the pointer never refers to a folder object that is gone.
    dir_ = nullptr;
  }

  // Takes bare file names and turns them into paths in the suite's folder; an empty list leaves
  // the settings without clips, which is how tests ask for a job on the song alone.
  GenerationSettings settings_with(std::vector<std::string> clips) const {
    GenerationSettings settings;
    settings.audio_path = dir_->file("song.wav");
    settings.auto_open_var = false;  // no real programs started from tests
    // A cut on every beat: the short song gives enough of them for a picture.
    settings.pattern_var = CutPattern::every_beat;
    for (auto& clip : clips) settings.clips_files.push_back(dir_->file(clip));
    return settings;
  }

  static test::TempDir* dir_;
  test::RecordingHost host_;
  RecordingUsage usage_;
};
test::TempDir* GenerationJobTest::dir_ = nullptr;

TEST_F(GenerationJobTest, RunsItsStagesAndReportsSuccess) {
  JobServices services;
  // Both ways of starting a program write into this one list, so the check at the end holds
  // whichever of them the job uses. The lambdas capture it by reference, so it has to outlive the
  // run.
  std::vector<std::vector<std::string>> started;
  services.system.start_detached = [&](const std::vector<std::string>& argv) { started.push_back(argv); };
  services.system.start_and_wait_briefly = [&](const std::vector<std::string>& argv, double) {
    started.push_back(argv);
    return std::optional<int>(0);
  };
  services.make_neural_tracker = [] { return std::make_unique<ScriptedTracker>(); };
  GenerationSettings settings = settings_with({"a.mp4", "b.mov"});
  // Turned back on for this test only: the two fakes above take the place of real program starts,
  // so the hand-off can be checked without opening a window.
  settings.auto_open_var = true;
  settings.section_markers_var = false;  // the section stage has tests of its own
  GenerationJob job(settings, host_, usage_, services);
  ASSERT_TRUE(job.run()) << fmt::format("{}", fmt::join(host_.lines, "\n"));

  const std::vector<std::string> expected_start = {
      "\n=== every_beat | sequential | unique=False | sens=0.50 ===",
      "Analisi clip...",
      "Timeline: 25fps (auto, from 2 clips)",
      "Audio: 4.0s",
      "Detecting beats with Beat This! (DNN)...",
      "✓ Beat This!: 8 beats, 2 downbeats",
      "BPM: 120.00 | Beats: 8 | Downbeats: 2",
      "Beat grid: 8 equidistant beats @ 500ms (120.0 BPM), phase 250ms, fit 0ms",
      "Computing KS 7-feature energy map...",
      "KS 7-feature energy map: 8 values, range 0.000-1.000",
      "Analyzing musical flow (build-up, drops, vocals)...",
      "Build-ups: 0 | Drops: 0",
      "Vocal presence: range 0.733-1.000",
      "TS 4/4 → 2 bars, subdiv 'quarter' → 3 points",
      "Pattern: every_beat",
      "Cut frames: 8 (sens 0.50 ×1.00), Markers: 5, slow_mode=False"};
  // An ASSERT and not an EXPECT, because the next steps cut the vector at this length and read the
  // line after it; with a shorter log they would run past its end.
  ASSERT_GE(host_.lines.size(), expected_start.size() + 3);
  EXPECT_EQ(std::vector<std::string>(host_.lines.begin(), host_.lines.begin() + expected_start.size()),
            expected_start);
  // The cuts lie on sung beats: how many the vocal respect drops is a draw
  // of the job generator, whose seed holds the media's (temporary) paths.
  const auto after_cuts = host_.lines.begin() + static_cast<std::ptrdiff_t>(expected_start.size());
  EXPECT_TRUE(after_cuts[0].starts_with("Flow: +0 drop bursts, +0 build-up cuts, -")) << after_cuts[0];
  EXPECT_NE(std::find(after_cuts, host_.lines.end(), "Build sequence..."), host_.lines.end());
  EXPECT_FALSE(job.data().edit_entries.empty());
  // Frames are the beat times multiplied by 25 with the fraction dropped: 0.25 s is 6.25 and gives
  // 6, 0.75 s is 18.75 and gives 18 rather than 19. The bars follow the same way from 0.25 s and
  // 2.25 s, giving 6 and 56.
  EXPECT_EQ(job.data().beat_frames, (std::vector<long long>{6, 18, 31, 43, 56, 68, 81, 93}));
  EXPECT_EQ(job.data().bar_frames, (std::vector<long long>{6, 56}));
  EXPECT_EQ(host_.lines.back(), "\n✨ Done.");
  EXPECT_EQ(host_.finished, 1);

  // The timeline lands beside the media and is handed to the file manager.
  const std::string otio = dir_->file("kestrun_song.otio");
  EXPECT_EQ(job.data().output_path, otio);
  EXPECT_TRUE(std::filesystem::exists(otio));
  // The end of the log is compared as a block, which fixes the order too: the timeline's line
  // comes before the file manager's, and the closing line is last.
  const std::vector<std::string> tail(host_.lines.end() - 5, host_.lines.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"Output dir: " + dir_->path().string(), "Generating OTIO...",
                                            "OTIO: " + otio, "→ File manager aperto.", "\n✨ Done."}));
  // Exactly one program is started, and it gets the folder, not the timeline file.
  EXPECT_EQ(started, (std::vector<std::vector<std::string>>{{"xdg-open", dir_->path().string()}}));
  EXPECT_EQ(host_.dialogs, (std::vector<std::pair<std::string, int>>{{otio, 100}}));

  ASSERT_EQ(job.data().clips.size(), 2U);
  EXPECT_EQ(job.data().clips[0].frames, 25);
  EXPECT_EQ(job.data().clips[1].frames, 50);
  EXPECT_DOUBLE_EQ(job.data().timeline_fps, 25.0);

  EXPECT_EQ(usage_.steps, std::vector<std::string>{"export_click"});
  ASSERT_EQ(usage_.events.size(), 1U);
  EXPECT_EQ(usage_.events[0].first, "workflow_success");
  // The rate goes out as text with one decimal and the duration as a number; JSON equality tells
  // "25.0" from 25.0, so a change of type fails here.
  EXPECT_EQ(usage_.events[0].second,
            (nlohmann::json{{"output", "otio"}, {"fps", "25.0"}, {"duration_s", 4}}));
}

TEST_F(GenerationJobTest, WithoutClipsRunsInBeatDetectionOnlyMode) {
  GenerationSettings settings = settings_with({});
  settings.pattern_var = CutPattern::energy_map;
  // With no clips the detected rate falls back to 30, so a chosen 25 differs from it and the log
  // has to name both.
  settings.timeline_fps_var = TimelineRate::fps_25;
  settings.unique_var = true;
  // 0.125 is exact in binary and lies halfway between 0.12 and 0.13; formatting with two digits
  // rounds such a tie to the even digit, hence 0.12 in the header line.
  settings.sensitivity_var = 0.125;
  GenerationJob job(settings, host_, usage_);
  ASSERT_TRUE(job.run()) << fmt::format("{}", fmt::join(host_.lines, "\n"));
  EXPECT_EQ(host_.lines[0], "\n=== energy_map | sequential | unique=True | sens=0.12 ===");
  EXPECT_EQ(host_.lines[1], "Modalità BEAT DETECTION ONLY (no video clips)");
  EXPECT_EQ(host_.lines[2], "Timeline: 25fps (your choice; clips are 30fps)");
}

TEST_F(GenerationJobTest, AToolThatCannotBeStartedEndsTheJobAtTheBoundary) {
  JobServices services;
  // Every tool name leads to a program that does not exist, so the first attempt to start one
  // fails. That happens while the clips are probed, the stage the trace has to name.
  services.tools = [](std::string_view) { return std::string("/nonexistent/ffprobe"); };
  GenerationJob job(settings_with({"a.mp4"}), host_, usage_, services);
  EXPECT_FALSE(job.run());

  ASSERT_EQ(host_.lines.size(), 4U);  // header, mode line, error line, trace
  EXPECT_EQ(host_.lines[2], "\n❌ ERROR: cannot start \"/nonexistent/ffprobe\": No such file or directory");
  const std::string& trace = host_.lines[3];
  EXPECT_NE(trace.find("ToolStartError"), std::string::npos) << trace;
  EXPECT_NE(trace.find("probe clips"), std::string::npos) << trace;
  // Source files are named relative to the repository.
  EXPECT_NE(trace.find("\n  at src/media/process.cpp:"), std::string::npos) << trace;
  // Read as a C++ program's trace: kind and message first, then the stage.
  EXPECT_TRUE(trace.starts_with("ToolStartError: cannot start \"/nonexistent/ffprobe\""));
  EXPECT_NE(trace.find("\n  in stage \"probe clips\" of the generation job\n"), std::string::npos) << trace;
  // The host hears of the end once on failure too, just as after a success.
  EXPECT_EQ(host_.finished, 1);

  ASSERT_EQ(usage_.events.size(), 1U);
  EXPECT_EQ(usage_.events[0].first, "workflow_fail");
  EXPECT_EQ(usage_.events[0].second["message"],
            "cannot start \"/nonexistent/ffprobe\": No such file or directory");
  // The event carries the very text of the log's trace here, since the failing path lies outside
  // the folders of the song and the clips and nothing in it is replaced.
  EXPECT_EQ(usage_.events[0].second["stack"], trace);
}

TEST_F(GenerationJobTest, FailureEventNamesNoneOfTheUsersFolders) {
  // The hidden folders are not held by the job, so what another test left would change the texts
  // compared here. They are cleared before the run, and again after it for the tests that follow.
  forget_hidden_folders();
  // A failure whose message names a path in the folder of the song and clips.
  const std::string tool = dir_->file("tools/ffprobe");
  JobServices services;
  services.tools = [&](std::string_view) { return tool; };
  GenerationJob job(settings_with({"a.mp4"}), host_, usage_, services);
  EXPECT_FALSE(job.run());
  forget_hidden_folders();

  // The log stays on the user's own machine and shows the full path; only the usage event below
  // gets the shortened one.
  EXPECT_EQ(host_.lines[2], "\n❌ ERROR: cannot start \"" + tool + "\": No such file or directory");
  ASSERT_EQ(usage_.events.size(), 1U);
  EXPECT_EQ(usage_.events[0].second["message"],
            "cannot start \"<folder>/tools/ffprobe\": No such file or directory");
  const std::string stack = usage_.events[0].second["stack"];
  EXPECT_NE(stack.find("\"<folder>/tools/ffprobe\""), std::string::npos) << stack;
  // Searching the whole trace for the folder catches a path that slips in anywhere, not just in
  // the message at its head.
  EXPECT_EQ(stack.find(dir_->path().string()), std::string::npos) << stack;
}

TEST_F(GenerationJobTest, FailureEventCutsMessageAndTraceByCharacters) {
  // Each "é" takes two bytes in UTF-8, so a cut by bytes would show. The message opens with 27
  // one-byte characters, from "cannot" to the slash after "nonexistent"; 300 bytes would leave 273
  // for the rest, an odd number that splits a character in two.
  const std::string long_path = "/nonexistent/" + [] {
    std::string s;
    for (int i = 0; i < 2500; ++i) s += "é";
    return s;
  }();
  JobServices services;
  services.tools = [&](std::string_view) { return long_path; };
  GenerationJob job(settings_with({"a.mp4"}), host_, usage_, services);
  EXPECT_FALSE(job.run());

  ASSERT_EQ(usage_.events.size(), 1U);
  const std::string message = usage_.events[0].second["message"];
  const std::string stack = usage_.events[0].second["stack"];
  // Both limits count characters, not bytes: 300 for the message and 2000 for the trace. The path
  // alone has more than 2500, so both texts are sure to reach their limit.
  EXPECT_EQ(utf8_length(message), 300U);
  EXPECT_EQ(utf8_length(stack), 2000U);
  // The log pane keeps the whole message.
  EXPECT_GT(utf8_length(host_.lines[2]), 2500U);
}

TEST_F(GenerationJobTest, SettingsThatAreNotAllowedEndTheJobBeforeItStarts) {
  GenerationSettings settings = settings_with({"a.mp4"});
  settings.pattern_var = CutPattern::wedding;  // reached only through the mood choice
  // Two settings are wrong at once, to show that the check gathers all complaints into one
  // message, pattern before sensitivity, instead of ending at the first.
  settings.sensitivity_var = 2.0;
  GenerationJob job(settings, host_, usage_);
  EXPECT_FALSE(job.run());

  ASSERT_EQ(host_.lines.size(), 2U);  // error line, trace: nothing ran before the check
  EXPECT_EQ(
      host_.lines[0],
      "\n❌ ERROR: pattern: \"wedding\" is not allowed; choose one of energy_map, every_beat, beat_upbeat, "
      "half_time, every_bar; sensitivity: 2 is out of range; allowed is 0 to 1");
  EXPECT_NE(host_.lines[1].find("SettingsError"), std::string::npos) << host_.lines[1];
  EXPECT_NE(host_.lines[1].find("check settings"), std::string::npos) << host_.lines[1];
  // Even a job refused by the check reports its end to the host, so a window waiting for
  // job_finished() is not left waiting.
  EXPECT_EQ(host_.finished, 1);
}

// What the caller adds goes into place with the timeline, when the timeline
// is ready and not yet in place; the timeline's line follows.
TEST_F(GenerationJobTest, MoreOutputsGoInPlaceTogetherWithTheTimeline) {
  // A folder of its own, because this test looks at files before and after they are replaced and
  // must not meet a timeline left by another test in the shared folder.
  const test::TempDir out;
  // The unnamed stream closes at the end of this statement, so the earlier report is complete on
  // disk before the job begins.
  std::ofstream(out.file("report.json")) << "earlier report";
  JobServices services;
  services.output_dir = out.path().string();
  std::vector<std::string> seen_then;
  services.more_outputs = [&](const GenerationSettings&, const JobData& data, OutputBatch& outputs) {
    // These values have to be taken inside the callback, since after the run the file exists and
    // more lines have followed. They show the moment between two steps: the path is already known,
    // the file is not yet in place and "Generating OTIO..." is the last line.
    seen_then = {data.output_path.value_or(""),
                 std::filesystem::exists(*data.output_path) ? "there" : "not yet", host_.lines.back()};
    outputs.add(out.file("report.json"), "new report");
  };
  GenerationJob job(settings_with({}), host_, usage_, services);
  ASSERT_TRUE(job.run()) << fmt::format("{}", fmt::join(host_.lines, "\n"));
  const std::string otio = out.file("kestrun_song.otio");
  EXPECT_EQ(seen_then, (std::vector<std::string>{otio, "not yet", "Generating OTIO..."}));
  EXPECT_TRUE(std::filesystem::exists(otio));
  // The earlier text is gone completely: an added output replaces a file of the same name rather
  // than being appended to it.
  EXPECT_EQ(test::read_bytes(out.file("report.json")), "new report");
  const auto otio_line = std::find(host_.lines.begin(), host_.lines.end(), "OTIO: " + otio);
  ASSERT_NE(otio_line, host_.lines.end());
  // The two lines are neighbours because the callback logs nothing itself; the ASSERT before this
  // makes sure the iterator can be read.
  EXPECT_EQ(*(otio_line - 1), "Generating OTIO...");
}

// A host that records each stage as it begins, and asks the job to stop when
// the named stage begins.
class CancellingHost : public test::RecordingHost {
 public:
  void stage_started(int index, int count, std::string_view name) override {
    // Noted before any request is made, so the stage at which the job is cancelled is itself in
    // the list, as its last entry when the job stops.
    stages.emplace_back(index, count, std::string(name));
    // Without a cancellation object the host only records, which the test of the stage order
    // relies on. The answer of request() is kept because a request that comes too late is refused.
    if (name == cancel_at && cancellation) accepted = cancellation->request();
  }
  std::vector<std::tuple<int, int, std::string>> stages;
  std::string cancel_at;
  std::shared_ptr<JobCancellation> cancellation;
  // Stays empty when no request was made, so a misspelt stage name in a test shows up as a
  // difference from both true and false.
  std::optional<bool> accepted;
};

TEST_F(GenerationJobTest, EveryStageIsAnnouncedInOrderWithItsNumber) {
  CancellingHost host;
  JobServices services;
  services.make_neural_tracker = [] { return std::make_unique<ScriptedTracker>(); };
  GenerationJob job(settings_with({"a.mp4"}), host, usage_, services);
  ASSERT_TRUE(job.run()) << fmt::format("{}", fmt::join(host_.lines, "\n"));
  const auto& stages = generation_stages();
  // Equal lengths are asserted first, since the loop reads both lists with one index.
  ASSERT_EQ(host.stages.size(), stages.size());
  for (std::size_t i = 0; i < stages.size(); ++i) {
    // Numbers given to the host count from 1, while the list counts from 0: its first stage is
    // announced as 1 of the total.
    EXPECT_EQ(host.stages[i], std::make_tuple(static_cast<int>(i) + 1, static_cast<int>(stages.size()),
                                              std::string(stages[i].name)));
  }
}

// Cancel before the outputs go in place stops the job with one line, keeps an
// earlier timeline as it was and leaves no unfinished file; once they are
// going in place it is too late and the job completes.
TEST_F(GenerationJobTest, ACancelledJobStopsBeforeItsNextStageAndKeepsTheEarlierTimeline) {
  // The four stages lie on both sides of the point of no return. A request made as "write
  // timeline" begins still stops the job; one made as "outputs in place" begins is already
  // refused.
  const struct {
    const char* cancel_at;
    bool stops;
  } cases[] = {
      {"probe clips", true}, {"write timeline", true}, {"outputs in place", false}, {"hand-off", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cancel_at);
    const test::TempDir out;
    const std::string otio = out.file("kestrun_song.otio");
    // The first run puts an earlier timeline under the name the second one will use, in the same
    // folder. Without it there would be nothing to show that a cancelled job leaves old work
    // alone.
    JobServices first;
    first.output_dir = out.path().string();
    first.make_neural_tracker = [] { return std::make_unique<ScriptedTracker>(); };
    GenerationSettings other = settings_with({"a.mp4"});
    other.place_bar_markers_var = false;  // a timeline of the same song that differs
    test::RecordingHost first_host;
    ASSERT_TRUE(GenerationJob(other, first_host, usage_, first).run());
    // Read before the second job starts, as that job may replace the file.
    const std::string earlier = test::read_bytes(otio);
    CancellingHost host;
    host.cancel_at = c.cancel_at;
    host.cancellation = std::make_shared<JobCancellation>();
    JobServices services;
    services.output_dir = out.path().string();
    // Host and job share one cancellation object: the host asks through it from within
    // stage_started(), and the job learns of the request from the same object.
    services.cancellation = host.cancellation;
    services.make_neural_tracker = [] { return std::make_unique<ScriptedTracker>(); };
    // A fresh recorder for each case, because usage_ also collects the reports of the first runs
    // and would mix the cases.
    RecordingUsage usage;
    GenerationJob job(settings_with({"a.mp4"}), host, usage, services);
    EXPECT_EQ(job.run(), !c.stops);
    // The answer to the request has to agree with the outcome: accepted when the job stops,
    // refused when it completes.
    EXPECT_EQ(host.accepted, std::optional<bool>(c.stops));
    EXPECT_EQ(host.finished, 1);
    const auto names = [&] {
      std::vector<std::string> found;
      for (const auto& [index, count, name] : host.stages) found.push_back(name);
      return found;
    }();
    // A stop takes effect before the next stage is announced, so the stage of the request is the
    // last one seen; a refused request leaves the list running to its usual end.
    EXPECT_EQ(names.back(), c.stops ? c.cancel_at : "report success") << "no stage after the request";
    if (c.stops) {
      // A cancelled job is no failure: it ends with its own line, shows no error line and sends no
      // failure event.
      EXPECT_EQ(host.lines.back(), std::string(kJobStoppedLine));
      EXPECT_EQ(host.starting_with("\n❌ ERROR").size(), 0U);
      EXPECT_EQ(test::read_bytes(otio), earlier);
      // One entry in the folder is the earlier timeline itself, so a leftover temporary file would
      // raise the count to two.
      EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out.path()), {}), 1)
          << "no unfinished file";
      for (const auto& [name, meta] : usage.events) EXPECT_NE(name, "workflow_fail");
    } else {
      EXPECT_EQ(host.lines.back(), "\n✨ Done.");
      // The bytes differ because the first run left out the bar markers and this one places them.
      EXPECT_NE(test::read_bytes(otio), earlier) << "replaced by the new one";
    }
  }
}

TEST_F(GenerationJobTest, UsageReportingFailuresNeverAffectTheJob) {
  // The exceptions come out of the recorder in the middle of the run, so run() can return true
  // only if the job catches them.
  usage_.throw_always = true;
  GenerationJob job(settings_with({}), host_, usage_);
  EXPECT_TRUE(job.run());
  EXPECT_EQ(host_.lines.back(), "\n✨ Done.");
}

TEST_F(GenerationJobTest, ChronologicalOrderAnnouncesTheDateReading) {
  GenerationSettings settings = settings_with({"a.mp4"});
  settings.clip_order_var = ClipOrder::chronological;
  JobServices services;
  services.make_neural_tracker = [] { return std::make_unique<ScriptedTracker>(); };
  GenerationJob job(settings, host_, usage_, services);
  ASSERT_TRUE(job.run()) << fmt::format("{}", fmt::join(host_.lines, "\n"));
  EXPECT_EQ(host_.lines[2], "Reading clip dates and timecodes...");
  // Searching backwards from position 0 matches only at the start of the line. What follows the
  // bracket is left open, as it depends on how the clip's date was found.
  EXPECT_EQ(host_.lines[3].rfind("Chronological order: 1 clips (", 0), 0U) << host_.lines[3];
}

TEST(JobSeed, TextJoinsTheSeedSettingsInPythonForm) {
  GenerationSettings s;
  s.audio_path = "/music/song.mp3";
  s.clips_files = {"a", "b", "c"};
  // The fields are song, pattern, clip order, unique, sensitivity, trim start, trim end, number of
  // clips, humanize and its intensity. The 3 is the count of clips; their names do not appear.
  EXPECT_EQ(job_seed_text(s), "/music/song.mp3-energy_map-sequential-False-0.5-0.0-0.0-3-False-1.0");

  s.unique_var = true;
  s.humanize_var = true;
  // Whole numbers have to keep their ".0", and truth values their capital letter: a plain "1" or
  // "true" would make another text and so another seed.
  s.sensitivity_var = 1.0;
  s.trim_start_var = 0.25;
  s.trim_end_var = 5.0;
  s.humanize_intensity_var = 0.0;
  s.clip_order_var = ClipOrder::random;
  s.pattern_var = CutPattern::half_time;
  EXPECT_EQ(job_seed_text(s), "/music/song.mp3-half_time-random-True-1.0-0.25-5.0-3-True-0.0");

  // The beat corrections follow, each only when given, so that a job
  // without them keeps its seed.
  s.tempo_scale_var = TempoScale::halved;
  s.first_downbeat_var = 12.5;
  EXPECT_EQ(
      job_seed_text(s),
      "/music/song.mp3-half_time-random-True-1.0-0.25-5.0-3-True-0.0-tempo-scale=0.5-first-downbeat=12.5");
  // A correction taken back leaves no trace in the text. Those set next appear in a fixed order,
  // tempo before tempo scale, though the scale was set first.
  s.first_downbeat_var.reset();
  s.bars_from_downbeats_var = true;
  s.bpm_var = 128.0;
  s.beat_shift_var = BeatShift::half;
  EXPECT_EQ(
      job_seed_text(s),
      "/music/"
      "song.mp3-half_time-random-True-1.0-0.25-5.0-3-True-0.0-bpm=128.0-tempo-scale=0.5-beat-shift=half-"
      "bars-from-downbeats=True");
}

TEST(JobSeed, OnlyTheSeedSettingsChangeIt) {
  GenerationSettings base;
  base.audio_path = "/music/song.mp3";
  const std::string seed = job_seed_text(base);

  GenerationSettings other = base;
  // Each of these differs from the default that a seed could have taken in, and all are changed
  // together: if one of them entered the text, the comparison would fail.
  other.ts_var = TimeSignature::three_four;
  other.subdiv_var = Subdivision::eighth;
  other.place_bar_markers_var = false;
  other.place_subdiv_markers_var = false;
  other.section_markers_var = false;
  other.timeline_fps_var = TimelineRate::fps_25;
  other.randomize_energy_var = true;
  EXPECT_EQ(job_seed_text(other), seed);

  // Starts again from the base, so that each of the remaining checks rests on a single difference.
  other = base;
  other.sensitivity_var = 0.51;
  EXPECT_NE(job_seed_text(other), seed);
  other = base;
  // One clip in place of none changes the count in the text from 0 to 1.
  other.clips_files = {"x"};
  EXPECT_NE(job_seed_text(other), seed);
}

}  // namespace
}  // namespace kestrun
