/*
 * Drives the command-line program as a separate process and checks what its user gets: exit code,
 * printed text, JSON report and timeline. Runs go through one helper that captures both output
 * streams, and a second helper wraps the same program in strace to see its network calls. The
 * fixture makes a song and a folder of clips once, and its tests share that temporary folder, so
 * files a test adds stay there for later ones and need names of their own. Exit code 2 stands for
 * arguments refused before the job starts, and 1 for a job that started and failed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include <nlohmann/json.hpp>

#include "analysis/flow_song.h"
#include "support/test_support.h"

namespace kestrun {
namespace {

// The exit code starts at -1, so a run that never stored one cannot pass for success (0) or for
// either expected failure (1 or 2).
struct CliRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Takes the arguments by value because it puts the program's path in front of them. Standard
// output is the return value of test::run, while the exit code and standard error come back
// through the pointers.
CliRun run_cli(std::vector<std::string> args) {
  args.insert(args.begin(), KESTRUN_CLI_PATH);
  CliRun run;
  run.out = test::run(args, &run.exit_code, &run.err);
  return run;
}

class CliTest : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite. The folder is held by a static pointer because
  // GoogleTest builds a new fixture object for each test, and the media should not be generated
  // again each time.
  static void SetUpTestSuite() {
    dir_ = new test::TempDir();
    // The space and accented letter make the tests that use this song also check that such a path
    // survives the command line and comes back unchanged in the report.
    test::make_clicks(dir_->file("canción é.wav"), 4.0);
    std::filesystem::create_directories(dir_->path() / "clips");
    // 25 fps for 2 seconds gives 50 frames, the count the report test expects. A change of rate or
    // length here must be carried over there.
    test::make_video(dir_->file("clips/b.mp4"), "25", 2.0);
    // The capitals matter: "A" sorts before "b" by character code, and the folder scan must accept
    // the extension in upper case. It is made after b.mp4, so order of creation would give a
    // different list.
    test::make_video(dir_->file("clips/A.MOV"), "25", 2.0);
    // Must be passed over when the folder is scanned, which leaves "2 clips", but refused when
    // named directly. The temporary stream closes at the end of this statement, so the text is on
    // disk before a run reads it.
    std::ofstream(dir_->file("clips/notes.txt")) << "not a clip";
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  // A function and not a constant, because the folder has no path until SetUpTestSuite has run.
  static std::string song() { return dir_->file("canción é.wav"); }
  static test::TempDir* dir_;
};
test::TempDir* CliTest::dir_ = nullptr;

TEST_F(CliTest, HelpListsEveryOptionWithItsDefault) {
  const CliRun run = run_cli({"--help"});
  EXPECT_EQ(run.exit_code, 0);
  for (const char* option : {"--song",
                             "--clips",
                             "--pattern",
                             "--clip-order",
                             "--unique",
                             "--sensitivity",
                             "--trim-start",
                             "--trim-end",
                             "--humanize",
                             "--humanize-intensity",
                             "--timeline-fps",
                             "--time-signature",
                             "--subdivision",
                             "--bar-markers",
                             "--no-bar-markers",
                             "--subdiv-markers",
                             "--no-subdiv-markers",
                             "--section-markers",
                             "--no-section-markers",
                             "--randomize-energy",
                             "--auto-mood",
                             "--per-bar-dynamic",
                             "--auto-open",
                             "--report",
                             "--out-dir",
                             "--segment"}) {
    // The loop goes on after a failed EXPECT, so one run names all the options that are absent
    // from the help.
    EXPECT_NE(run.out.find(option), std::string::npos) << option;
  }
  for (const char* default_text :
       {"default: energy_map", "default: sequential", "default: 0.5", "default: Auto", "default: 4/4",
        "default: quarter", "default: on", "default: off"}) {
    EXPECT_NE(run.out.find(default_text), std::string::npos) << default_text;
  }
}

TEST_F(CliTest, VersionNamesTheProgramAndTheApplicationVersion) {
  const CliRun run = run_cli({"--version"});
  EXPECT_EQ(run.exit_code, 0);
  // Compares the whole output, final newline included, so this text has to change together with
  // the application version.
  EXPECT_EQ(run.out, "kestrun-cli 1.0.37\n");
}

TEST_F(CliTest, RefusesBadInputWithOneLineBeforeTheJobStarts) {
  // Each case pairs the extra arguments with a text the error must contain. "nan" has its own case
  // beside "1.5" because it parses as a number yet compares false with both ends of a range, so a
  // check for "too low or too high" would let it through. In the last case the two options clash
  // with each other, and the message is found by its wording instead of an option name.
  const struct {
    std::vector<std::string> args;
    std::string names;
  } cases[] = {
      {{"--pattern", "every_frame"}, "--pattern"},
      {{"--clip-order", "backwards"}, "--clip-order"},
      {{"--sensitivity", "1.5"}, "--sensitivity"},
      {{"--sensitivity", "nan"}, "--sensitivity"},
      {{"--trim-start", "-1"}, "--trim-start"},
      {{"--trim-end", "5.5"}, "--trim-end"},
      {{"--humanize-intensity", "abc"}, "--humanize-intensity"},
      {{"--timeline-fps", "26"}, "--timeline-fps"},
      {{"--time-signature", "8/4"}, "--time-signature"},
      {{"--subdivision", "sixteenth"}, "--subdivision"},
      {{"--segment", "5", "2"}, "--segment"},
      {{"--clips", "/nonexistent/clips"}, "/nonexistent/clips"},
      {{"--clips", "NOTES"}, "not a video clip"},
      {{"--report", "/nonexistent/dir/report.json"}, "--report"},
      {{"--out-dir", "/nonexistent/out"}, "--out-dir"},
      {{"--frobnicate"}, "--frobnicate"},
      {{"--tempo-scale", "3"}, "--tempo-scale"},
      {{"--beat-shift", "quarter"}, "--beat-shift"},
      {{"--bpm", "10"}, "--bpm"},
      {{"--first-downbeat", "-2"}, "--first-downbeat"},
      {{"--first-downbeat", "1", "--bars-from-downbeats"}, "first downbeat and bars from downbeats"},
  };
  for (const auto& c : cases) {
    // The command is valid up to here, with a song that exists, so only the case's own arguments
    // can cause the refusal.
    std::vector<std::string> args = {"generate", "--song", song()};
    // "NOTES" is a placeholder in the table for the path of the text file in the temporary folder;
    // other arguments pass through as written.
    for (const auto& a : c.args) args.push_back(a == "NOTES" ? dir_->file("clips/notes.txt") : a);
    const CliRun run = run_cli(args);
    EXPECT_EQ(run.exit_code, 2) << c.names;
    // Nothing on standard output shows that the job had not begun, as a job prints its settings
    // line there first.
    EXPECT_EQ(run.out, "") << c.names;
    EXPECT_NE(run.err.find(c.names), std::string::npos) << run.err;
    // Exactly one newline means the message is a single finished line, with no usage text after
    // it.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
}

TEST_F(CliTest, RefusesASongThatIsMissingOrNotAFile) {
  // The second path exists but is a folder, so a check for existence alone would not refuse it.
  for (const std::string& bad : {dir_->file("missing.mp3"), dir_->file("clips")}) {
    const CliRun run = run_cli({"generate", "--song", bad});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_NE(run.err.find("--song"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(bad), std::string::npos) << run.err;
  }
  EXPECT_EQ(run_cli({"generate"}).exit_code, 2);
  EXPECT_EQ(run_cli({}).exit_code, 2);
}

TEST_F(CliTest, GeneratePrintsTheJobsLinesAndWritesTheReport) {
  const std::string report = dir_->file("report é.json");
  const CliRun run = run_cli({"generate", "--song", song(), "--clips", dir_->file("clips"), "--clip-order",
                              "random", "--unique", "--report", report});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // rfind with position 0 can match only at the very start, so this tests that the output begins
  // with these lines. The clips are both 25 fps, which gives the automatic timeline rate, and 0.50
  // is the default sensitivity.
  EXPECT_EQ(run.out.rfind("\n=== energy_map | random | unique=True | sens=0.50 ===\n"
                          "Analisi clip...\n"
                          "Timeline: 25fps (auto, from 2 clips)\n"
                          "Audio: 4.0s\n",
                          0),
            0U)
      << run.out;

  std::ifstream in(report);
  const auto json = nlohmann::json::parse(in);
  for (const char* key : {"settings",
                          "clips",
                          "timeline_fps",
                          "beat_model",
                          "standard_beat_times",
                          "detected_beat_times",
                          "grid",
                          "beat_times",
                          "downbeat_times",
                          "bar_times",
                          "subdivision_times",
                          "beat_frames",
                          "upbeat_frames",
                          "bar_frames",
                          "energy",
                          "vocal",
                          "buildup_ranges",
                          "drop_times",
                          "pattern_cut_frames",
                          "cut_frames",
                          "edit_entries",
                          "markers",
                          "output_path"}) {
    EXPECT_TRUE(json.contains(key)) << key;
  }
  // The folder gives its video entries sorted by character codes.
  ASSERT_EQ(json["clips"].size(), 2U);
  // The run asked for a random clip order, yet this list stays sorted: the option must not reorder
  // the clips in the report.
  EXPECT_EQ(json["clips"][0]["path"], dir_->file("clips/A.MOV"));
  EXPECT_EQ(json["clips"][1]["path"], dir_->file("clips/b.mp4"));
  EXPECT_EQ(json["clips"][0]["frames"], 50);
  EXPECT_EQ(json["settings"]["audio_path"], song());
  EXPECT_EQ(json["settings"]["unique_var"], true);
  EXPECT_EQ(json["settings"]["auto_open_var"], false);
  EXPECT_EQ(json["timeline_fps"], 25.0);
}

// The default "energy_map" pattern on a song with a quiet verse and a
// build-up that rises to full level: the report's cuts are dense where the
// song is loudest (the build-up's last units, louder than the drop after it)
// and sparse in the verse.
TEST_F(CliTest, TheEnergyMapCutsTheLoudPartDenselyAndTheQuietPartSparsely) {
  const std::string song = dir_->file("flow song.wav");
  test::make_flow_song(song);
  const std::string report = dir_->file("flow report.json");
  const CliRun run = run_cli({"generate", "--song", song, "--report", report, "--no-section-markers"});
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("\nComputing KS 7-feature energy map...\nKS 7-feature energy map: "),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("\nAnalyzing musical flow (build-up, drops, vocals)...\nBuild-ups: "),
            std::string::npos);
  EXPECT_NE(run.out.find("\nVocal presence: range "), std::string::npos);

  std::ifstream in(report);
  const auto json = nlohmann::json::parse(in);
  const auto beats = json["beat_times"].get<std::vector<double>>();
  // Has to be an ASSERT: front() and back() below are undefined on an empty list.
  ASSERT_GE(beats.size(), 20U);
  // Energy and vocal presence hold one value per beat, so the three lists can be read by the same
  // index.
  EXPECT_EQ(json["energy"].size(), beats.size());
  EXPECT_EQ(json["vocal"].size(), beats.size());
  EXPECT_EQ(json["buildup_ranges"].size(), json["drop_times"].size());

  const double fps = json["timeline_fps"].get<double>();
  // Cut frames count at the timeline's rate, so frame 50 at 25 fps lies at 2.0 s. The stretch
  // includes its start but not its end, and 6 cuts between 3 s and 6 s give 2.0 cuts per second.
  const auto cuts_per_second = [&](double from, double to) {
    int count = 0;
    for (const auto& frame : json["cut_frames"]) {
      const double t = frame.get<double>() / fps;
      if (t >= from && t < to) ++count;
    }
    return count / (to - from);
  };
  // The beats cover the whole song, so that both stretches can have cuts.
  EXPECT_LT(beats.front(), 1.0);
  EXPECT_GT(beats.back(), test::kDropEnd);
  // Away from the edges of the sections, which the 2-s smoothing blurs.
  const double verse = cuts_per_second(1.5, test::kVerseEnd - 1.5);
  const double loudest = cuts_per_second(test::kBuildEnd - 3 * test::kFlowUnit, test::kBuildEnd);
  // The floor of one cut per second is needed beside the ratio below: with no cuts anywhere, 0 >=
  // 2 * 0 would hold and the ratio alone would pass.
  EXPECT_GE(loudest, 1.0) << "loudest stretch " << loudest << " cuts/s";
  EXPECT_GE(loudest, 2.0 * verse) << "verse " << verse << " cuts/s, loudest " << loudest << " cuts/s";
}

// A 24 s song whose three parts (a sustained chord, a drum groove, noise)
// change at 8 s and 16 s: the report's sections have a boundary within 1 s
// of each change, and every section has its mood record and green marker.
TEST_F(CliTest, ReportHoldsTheSectionsAndTheirMoods) {
  const std::string song = dir_->file("three parts.wav");
  test::make_expr_wav(song, test::three_part_expr(), 24.0);
  const std::string report = dir_->file("sections.json");
  // With bar and subdivision markers off, the marker list starts with the section markers, which
  // lets the loop below match marker i to section i.
  const CliRun run = run_cli({"generate", "--song", song, "--no-bar-markers", "--no-subdiv-markers",
                              "--report", report, "--out-dir", dir_->path().string()});
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("\nDetecting song sections + per-section mood...\nDetected "), std::string::npos)
      << run.out;

  std::ifstream in(report);
  const auto json = nlohmann::json::parse(in);
  const auto& sections = json.at("sections");
  const auto& moods = json.at("section_moods");
  ASSERT_GE(sections.size(), 3U);
  ASSERT_EQ(moods.size(), sections.size());
  double previous_end = 0.0;
  std::vector<double> edges;
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const double start = sections[i][0].get<double>();
    const double end = sections[i][1].get<double>();
    // Sections may leave a gap between them but may not overlap or run backwards.
    EXPECT_GE(start, previous_end);
    EXPECT_GT(end - start, 1.0);
    previous_end = end;
    edges.push_back(start);
    edges.push_back(end);
    // Compared exactly, without a tolerance: the mood record must carry the same times as its
    // section.
    EXPECT_EQ(moods[i]["start"], start);
    EXPECT_EQ(moods[i]["end"], end);
    EXPECT_GE(moods[i]["confidence"].get<double>(), 0.5);
    EXPECT_EQ(moods[i]["scores"].size(), 6U);
    EXPECT_TRUE(moods[i]["scores"].contains(moods[i]["mood"].get<std::string>()));
    const auto& marker = json["markers"][i];
    EXPECT_EQ(marker["color"], "Green");
    EXPECT_EQ(marker["time"], start);
    const std::string name = marker["name"].get<std::string>();
    // Names count from 1, so the section at index 0 is "Sec 1: ".
    EXPECT_EQ(name.rfind("Sec " + std::to_string(i + 1) + ": ", 0), 0U) << name;
  }
  EXPECT_NEAR(previous_end, 24.0, 1e-3);
  for (double change : {8.0, 16.0}) {
    // Picks the edge with the smallest distance to the change. With edges at 0, 7.6 and 16.3, the
    // one nearest to 8 is 7.6, which is 0.4 s off and passes. The list cannot be empty here, since
    // at least three sections were asserted above.
    const double nearest = *std::min_element(edges.begin(), edges.end(), [&](double a, double b) {
      return std::abs(a - change) < std::abs(b - change);
    });
    EXPECT_NEAR(nearest, change, 1.0) << "no section boundary near " << change << " s";
  }
}

// The heavy steps split their work among as many threads as the machine
// has; how many never shows in the job's log, report or timeline. The song
// rises through a build-up into a drop, so that sections, moods and the flow
// analyses all have something to find, and the clips are read in shooting
// order. One run on one thread, one on `threads`.
void expect_the_same_outputs_as_on_one_thread(const char* threads) {
  const test::TempDir work;
  const std::string song = work.file("riser.wav");
  test::make_expr_wav(song, test::RISER_SONG_EXPR, test::kRiserSongSeconds);
  std::filesystem::create_directories(work.path() / "clips");
  for (const char* name : {"one.mp4", "two.mp4", "three.mp4"}) {
    test::make_video(work.file(std::string("clips/") + name), "25", 1.0);
  }
  struct Outputs {
    std::string log, report, timeline;
  };
  const std::string report = work.file("report.json");
  const std::filesystem::path timeline = work.path() / "kestrun_riser.otio";
  // Both runs use the same song, report and output paths, because the log and report are compared
  // whole and may hold those paths. The thread count reaches the program through the environment
  // it inherits, and is unset again so that later tests do not inherit it.
  const auto run_with = [&](const char* count) {
    // Each run writes a new timeline, not one that replaces the last run's.
    std::filesystem::remove(timeline);
    ::setenv("KESTRUN_THREADS", count, 1);
    const CliRun run =
        run_cli({"generate", "--song", song, "--clips", work.file("clips"), "--clip-order", "chronological",
                 "--auto-mood", "--report", report, "--out-dir", work.path().string()});
    ::unsetenv("KESTRUN_THREADS");
    // EXPECT and not ASSERT, as ASSERT returns without a value and this lambda must return its
    // outputs.
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    return Outputs{run.out, test::read_bytes(report), test::read_bytes(timeline)};
  };
  const Outputs one = run_with("1");
  // Makes sure the single-thread run found a build-up, a drop and sections before anything is
  // compared; two runs that found nothing would also agree.
  ASSERT_NE(one.log.find("\nBuild-ups: 1 | Drops: 1\n"), std::string::npos) << one.log;
  ASSERT_NE(one.log.find("\nDetecting song sections + per-section mood...\nDetected "), std::string::npos)
      << one.log;
  ASSERT_FALSE(one.timeline.empty());
  const Outputs many = run_with(threads);
  // Log, report and timeline must match byte for byte, so the program may not write anything into
  // them that varies between runs, such as elapsed time.
  EXPECT_EQ(many.log, one.log) << threads << " threads";
  EXPECT_EQ(many.report, one.report) << threads << " threads";
  EXPECT_EQ(many.timeline, one.timeline) << threads << " threads";
}

TEST_F(CliTest, TheLogReportAndTimelineAreTheSameOnTwoThreadsAsOnOne) {
  expect_the_same_outputs_as_on_one_thread("2");
}

TEST_F(CliTest, TheLogReportAndTimelineAreTheSameOnEightThreadsAsOnOne) {
  expect_the_same_outputs_as_on_one_thread("8");
}

TEST_F(CliTest, ASongThatCannotBeDecodedEndsTheJobWithItsErrorLines) {
  const std::string song = dir_->file("not audio.mp3");
  std::ofstream(song) << "plain text";
  const CliRun run = run_cli({"generate", "--song", song});
  // The file exists, so it passes the argument check that would give 2; the failure comes from
  // decoding, inside the job.
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.out.find("⚠ Audio→WAV conversion failed"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\n❌ ERROR: "), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("❌ ERROR: cannot decode audio file"), std::string::npos) << run.err;
  // The trace, which names the failure's kind, goes to the diagnostic log.
  EXPECT_EQ(run.out.find("\nAudioDecodeError: "), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("✨ Done."), std::string::npos) << run.out;
}

// The README's main job: a generated song and clips, the whole job, and a
// timeline that the OpenTimelineIO library reads back.
TEST_F(CliTest, DemoWritesATimelineTheLibraryReadsBack) {
  const std::string out_dir = dir_->file("demo out");
  const CliRun run = run_cli({"demo", "--out-dir", out_dir});
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  const std::string otio = out_dir + "/kestrun_demo_song.otio";
  EXPECT_NE(run.out.find("OTIO: " + otio), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Beat grid: "), std::string::npos) << run.out;

  int exit_code = -1;
  // The timeline is read by a Python script in its own process, which prints a JSON summary of
  // what it found.
  const std::string summary = test::run(
      {KESTRUN_TEST_PYTHON, std::string(KESTRUN_TEST_SCRIPTS) + "/otio_readback.py", otio}, &exit_code);
  ASSERT_EQ(exit_code, 0) << summary;
  const auto json = nlohmann::json::parse(summary);
  ASSERT_EQ(json["tracks"].size(), 2U);
  const auto& video = json["tracks"][0];
  const auto& audio = json["tracks"][1];
  EXPECT_EQ(video["kind"], "Video");
  EXPECT_GE(video["clips"].size(), 4U);
  EXPECT_EQ(audio["kind"], "Audio");
  ASSERT_EQ(audio["clips"].size(), 1U);
  EXPECT_EQ(audio["clips"][0]["name"], "Music");
  // A set, because only the presence of a colour matters, not how many markers have it. The
  // read-back gives colours in capitals, unlike "Green" in the program's own report.
  std::set<std::string> colours;
  for (const auto& marker : audio["clips"][0]["markers"]) colours.insert(marker["color"]);
  EXPECT_TRUE(colours.count("YELLOW")) << summary;
  EXPECT_TRUE(colours.count("RED")) << summary;
}

// The internet connections (connect calls to IPv4 or IPv6 addresses, family
// AF_INET or AF_INET6) made by the program and every process it starts, as
// strace records them.
std::vector<std::string> internet_connects(const std::string& trace_file) {
  std::vector<std::string> connects;
  std::ifstream in(trace_file);
  for (std::string line; std::getline(in, line);) {
    // "sa_family=AF_INET" is also the beginning of "sa_family=AF_INET6", so one search covers both
    // families and leaves out local sockets. A trace that cannot be opened gives an empty list,
    // the same as a run without connections, so a caller needs separate proof that tracing works.
    if (line.find("connect(") != std::string::npos && line.find("sa_family=AF_INET") != std::string::npos) {
      connects.push_back(line);
    }
  }
  return connects;
}

// Runs kestrun-cli under strace with the telemetry origin set to `origin`
// (unset when empty).
CliRun run_traced(const std::string& origin, const std::string& trace_file, std::vector<std::string> args) {
  // The command nests three programs: env sets the variables, then starts strace, which starts the
  // CLI with the given arguments.
  std::vector<std::string> command = {"env"};
  if (origin.empty()) {
    // Removes the variable outright, so a value set in the environment of the test run cannot
    // reach the program.
    command.insert(command.end(), {"-u", "KESTRUN_TELEMETRY_ORIGIN"});
  } else {
    command.push_back("KESTRUN_TELEMETRY_ORIGIN=" + origin);
  }
  // LeakSanitizer cannot work under a tracer; the other tests check leaks.
  const char* asan = std::getenv("ASAN_OPTIONS");
  // Options already set are kept in front, and the addition goes last because a later sanitizer
  // option overrides an earlier one: "a=1" becomes "a=1:detect_leaks=0".
  command.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") + "detect_leaks=0");
  // -f follows child processes too, and -o sends the trace to a file, which keeps strace's lines
  // out of the captured standard error.
  command.insert(command.end(), {"strace", "-f", "-qq", "-e", "trace=connect", "-e", "signal=none", "-o",
                                 trace_file, KESTRUN_CLI_PATH});
  command.insert(command.end(), args.begin(), args.end());
  CliRun run;
  run.out = test::run(command, &run.exit_code, &run.err);
  return run;
}

// Nothing leaves the machine unless a service origin is configured. The
// control run shows that the trace does see the program's connections.
TEST_F(CliTest, WithoutAServiceOriginTheDemoOpensNoNetworkConnection) {
  int exit_code = -1;
  // Tries strace on a trivial program first, as a container or system policy may forbid tracing
  // even where strace is installed.
  test::run({"strace", "-qq", "-o", "/dev/null", "true"}, &exit_code);
  if (exit_code != 0) GTEST_SKIP() << "strace is missing or may not trace here";

  const std::string control_trace = dir_->file("control.strace");
  // The origin is this machine itself, so the control run contacts no outside host. A connect call
  // is traced even when nothing answers it, and the job must still succeed.
  const CliRun control = run_traced("https://127.0.0.1:9", control_trace, {"generate", "--song", song()});
  ASSERT_EQ(control.exit_code, 0) << control.out << control.err;
  const auto control_connects = internet_connects(control_trace);
  ASSERT_FALSE(control_connects.empty());
  for (const auto& line : control_connects) {
    // Matches the form strace uses for an IPv4 address, so a connection to another host, or over
    // IPv6, fails here.
    EXPECT_NE(line.find("inet_addr(\"127.0.0.1\")"), std::string::npos) << line;
  }

  const std::string trace = dir_->file("demo.strace");
  const CliRun demo = run_traced("", trace, {"demo", "--out-dir", dir_->file("traced demo")});
  // The demo has to finish: a run that stopped early might show no connections merely because it
  // never got that far.
  ASSERT_EQ(demo.exit_code, 0) << demo.out << demo.err;
  // Compared with an empty list instead of calling empty(), so that a failure prints the
  // connections that were made.
  EXPECT_EQ(internet_connects(trace), std::vector<std::string>{});
}

}  // namespace
}  // namespace kestrun
