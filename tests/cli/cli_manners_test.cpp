// How the command line behaves towards the programs and people around it:
// what goes to standard output and what to standard error, a reader that
// stops reading, a full disk, its help, manual page and completion, and a demo
// that is the same on every run.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "cli/case_table.h"
#include "cli/demo_media.h"

// A namespace of its own: the suite may be compiled as one translation unit.
namespace kestrun::cli_manners {
namespace {

namespace fs = std::filesystem;
using test::CliCase;
using test::CliOutcome;
using test::UserFolder;
using test::write_text;

bool holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Without ffprobe the job fails at its first probe, with a failure that knows
// where it was raised.
const std::vector<std::string> kNoMediaTools = {"PATH=/nonexistent"};
constexpr const char* kNoFfprobe = "❌ ERROR: cannot start \"ffprobe\"";

// What a failed run must show: the error line in the log and on standard
// error, and no trace on standard output.
void expect_error_line_on_both(const CliOutcome& run) {
  const auto at = run.out.find(std::string("\n") + kNoFfprobe);
  ASSERT_NE(at, std::string::npos) << run.out;
  const std::string line = run.out.substr(at + 1, run.out.find('\n', at + 1) - at - 1);
  EXPECT_TRUE(holds(run.err, line + "\n")) << run.err;
  for (const char* trace_part : {"ToolStartError", "in stage", "  at src/"}) {
    EXPECT_FALSE(holds(run.out, trace_part)) << trace_part << "\n" << run.out;
  }
}

const std::vector<CliCase> kMannersCases = {
    // Errors go to standard error; the trace only to the diagnostic log.
    {"FailedJobSaysSoOnStandardError",
     [](const UserFolder& t) {
       return std::vector<std::string>{"--song", t.file("song.wav"), "--out-dir", t.file("out")};
     },
     1,
     kNoFfprobe,
     kNoMediaTools,
     {},
     [](const UserFolder& t) { EXPECT_FALSE(fs::exists(t.file("out/kestrun_song.otio"))); },
     [](const CliOutcome& run) {
       expect_error_line_on_both(run);
       // Without --verbose the diagnostic log shows no INFO lines, the trace
       // among them.
       EXPECT_FALSE(holds(run.err, "in stage")) << run.err;
     }},
    {"VerboseShowsTheTraceAsACppProgramsTrace",
     [](const UserFolder& t) {
       return std::vector<std::string>{"--song", t.file("song.wav"), "--verbose"};
     },
     1,
     kNoFfprobe,
     kNoMediaTools,
     {},
     {},
     [](const CliOutcome& run) {
       expect_error_line_on_both(run);
       // Kind and message, then the stage, then the place in the source.
       const std::regex trace(
           "ToolStartError: cannot start \"ffprobe\"[^\n]*\n"
           "  in stage \"[a-z ]+\" of the generation job\n"
           "  at src/[a-z_/]+\\.cpp:[0-9]+ in [A-Za-z_][A-Za-z_0-9]*\n");
       EXPECT_TRUE(std::regex_search(run.err, trace)) << run.err;
       for (const char* other_language : {"Traceback", "File \"", ", line ", "innermost"}) {
         EXPECT_FALSE(holds(run.err, other_language)) << other_language << "\n" << run.err;
       }
     }},
    // "--report -": the report on standard output, the log on standard error.
    {"ReportToStandardOutput",
     [](const UserFolder& t) {
       return std::vector<std::string>{"--song", t.file("song.wav"), "--report",
                                       "-",      "--out-dir",        t.file("out")};
     },
     0,
     "\"output_path\"",
     {},
     {},
     [](const UserFolder& t) { EXPECT_TRUE(fs::exists(t.file("out/kestrun_song.otio"))); },
     [](const CliOutcome& run) {
       const auto report = nlohmann::json::parse(run.out);  // nothing else on standard output
       EXPECT_TRUE(report["output_path"].is_string()) << run.out;
       EXPECT_TRUE(report["output_path"].get<std::string>().ends_with("/out/kestrun_song.otio"));
       EXPECT_TRUE(holds(run.err, "\n✨ Done.\n")) << run.err;
       EXPECT_FALSE(fs::exists("-")) << "a file named \"-\" was written";
     }},
    {"ReportToStandardOutputWhenTheJobFails",
     [](const UserFolder& t) {
       return std::vector<std::string>{"--song", t.file("song.wav"), "--report", "-"};
     },
     1,
     "\"output_path\": null",
     kNoMediaTools,
     {},
     {},
     [](const CliOutcome& run) {
       EXPECT_FALSE(nlohmann::json::parse(run.out, nullptr, false).is_discarded()) << run.out;
       // The log is on standard error already: the error line once.
       const auto first = run.err.find(kNoFfprobe);
       ASSERT_NE(first, std::string::npos) << run.err;
       EXPECT_EQ(run.err.find(kNoFfprobe, first + 1), std::string::npos) << run.err;
     }},
};

class Manners : public ::testing::TestWithParam<CliCase> {};

TEST_P(Manners, EachOutputCarriesWhatBelongsOnIt) { test::check_cli_case(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Cases, Manners, ::testing::ValuesIn(kMannersCases), test::cli_case_name);

// Commands other than "generate": a wrong command names itself.
TEST(MannersCommands, AWrongCommandIsNamedInTheMessage) {
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"frobnicate"}, "kestrun-cli: \"frobnicate\" is not a command (commands: generate, demo;"},
      {{"genrate", "--song", "a.mp3"}, "kestrun-cli: \"genrate\" is not a command"},
      {{"--", "frob"}, "kestrun-cli: \"frob\" is not a command"},
      {{}, "kestrun-cli: A subcommand is required"},
  };
  for (const auto& c : cases) {
    const CliOutcome run = test::run_cli_env(c.args);
    EXPECT_EQ(run.exit_code, 2) << c.message;
    EXPECT_TRUE(run.err.starts_with(c.message)) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(run.out, "");
  }
}

// The help text, which the manual page is made from, shows no parser
// notation.
TEST(MannersHelp, ShowsNoParserNotation) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"}, {"generate", "--help"}}) {
    const CliOutcome run = test::run_cli_env(args);
    ASSERT_EQ(run.exit_code, 0);
    EXPECT_FALSE(holds(run.out, "{false}")) << run.out;
    EXPECT_FALSE(std::regex_search(run.out, std::regex(" x [0-9]"))) << run.out;
    EXPECT_TRUE(holds(run.out, "--unique, --no-unique ")) << run.out;
    EXPECT_TRUE(holds(run.out, "--segment START END ")) << run.out;
    EXPECT_TRUE(holds(run.out, "Usage: kestrun-cli generate [OPTIONS]")) << run.out;
  }
}

// Standard output that closes or fills up. The shell sets up the output
// the way a user's command line would.
TEST(MannersOutput, AClosedOrFullStandardOutputStopsTheLogNotTheJob) {
  const struct {
    const char* name;
    const char* script;  // runs "$@", the program and its arguments
    int exit_code;
    const char* err;  // on standard error ("" for nothing about the log)
    const char* out;  // exactly what reached the reader, or null for anything
  } cases[] = {
      // The first line of the log is an empty one.
      {"reader stops after one line", "\"$@\" | head -n 1; exit \"${PIPESTATUS[0]}\"", 0, "", "\n"},
      {"no standard output at all", "exec >&-; \"$@\"", 0, "", ""},
      {"full disk", "\"$@\" >/dev/full", 1,
       "kestrun-cli: the log could not be written to standard output (No space left on device); the job "
       "went on and wrote \"",
       ""},
  };
  for (const auto& c : cases) {
    const UserFolder user;
    std::vector<std::string> argv = {"bash",           "-c",
                                     c.script,         "bash",
                                     KESTRUN_CLI_PATH, "generate",
                                     "--song",         user.file("song.wav"),
                                     "--out-dir",      user.file("out"),
                                     "--report",       user.file("out/report.json")};
    int exit_code = -1;
    std::string err;
    const std::string out = test::run(argv, &exit_code, &err);
    EXPECT_EQ(exit_code, c.exit_code) << c.name << "\n" << err;
    if (*c.err) {
      EXPECT_TRUE(holds(err, c.err)) << c.name << "\n" << err;
    } else {
      EXPECT_FALSE(holds(err, "kestrun-cli:")) << c.name << "\n" << err;
    }
    EXPECT_EQ(out, c.out) << c.name;
    // The job went on to its end: the timeline and the report are whole, and
    // no log line went into them.
    if (!fs::exists(user.file("out/kestrun_song.otio"))) {
      ADD_FAILURE() << c.name << ": no timeline";
      continue;
    }
    const std::string timeline = test::read_bytes(user.file("out/kestrun_song.otio"));
    EXPECT_FALSE(nlohmann::json::parse(timeline, nullptr, false).is_discarded()) << c.name;
    std::ifstream report_file(user.file("out/report.json"));
    const auto report = nlohmann::json::parse(report_file, nullptr, false);
    EXPECT_FALSE(report.is_discarded()) << c.name;
    EXPECT_EQ(report.value("output_path", std::string()), user.file("out/kestrun_song.otio")) << c.name;
  }
}

// The options "generate --help" lists, read from its text.
std::set<std::string> options_in_help(const std::string& command) {
  const CliOutcome help = test::run_cli_env({command, "--help"});
  std::set<std::string> options;
  const std::regex option("(^|[ ,])(--?[a-z][a-z0-9-]*)");
  std::istringstream lines(help.out);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("  -")) continue;
    const std::string names = line.substr(0, line.find("  ", 2));
    for (std::sregex_iterator it(names.begin(), names.end(), option), end; it != end; ++it) {
      options.insert((*it)[2]);
    }
  }
  return options;
}

// What bash offers for the words `line` (the last one being completed), with
// the completion file made from the program's help.
std::set<std::string> completions(const std::string& completion_file, const std::vector<std::string>& words) {
  std::string script =
      "source \"$1\"; shift; COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); _kestrun_cli; "
      "printf '%s\\n' \"${COMPREPLY[@]}\"";
  std::vector<std::string> argv = {"bash", "-c", script, "bash", completion_file};
  argv.insert(argv.end(), words.begin(), words.end());
  int exit_code = -1;
  const std::string out = test::run(argv, &exit_code);
  EXPECT_EQ(exit_code, 0) << out;
  std::set<std::string> offered;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) offered.insert(line);
  }
  return offered;
}

TEST(MannersCompletion, OffersEveryCommandOptionAndChoice) {
  const test::TempDir dir;
  const std::string file = dir.file("kestrun-cli.bash");
  int exit_code = -1;
  const std::string made =
      test::run({"bash", std::string(KESTRUN_SOURCE_DIR) + "/packaging/make_bash_completion.sh",
                 KESTRUN_CLI_PATH, file},
                &exit_code);
  ASSERT_EQ(exit_code, 0) << made;

  EXPECT_EQ(completions(file, {"kestrun-cli", ""}),
            (std::set<std::string>{"generate", "demo", "-h", "--help", "--version"}));
  for (const char* command : {"generate", "demo"}) {
    const auto listed = options_in_help(command);
    ASSERT_GT(listed.size(), 3U) << command;
    EXPECT_EQ(completions(file, {"kestrun-cli", command, "-"}), listed) << command;
  }
  EXPECT_TRUE(options_in_help("generate").count("--no-section-markers"));
  EXPECT_EQ(completions(file, {"kestrun-cli", "generate", "--song", "x.mp3", "--pattern", ""}),
            (std::set<std::string>{"energy_map", "every_beat", "beat_upbeat", "half_time", "every_bar"}));
  EXPECT_EQ(completions(file, {"kestrun-cli", "generate", "--time-signature", "3"}),
            (std::set<std::string>{"3/4"}));
  EXPECT_EQ(completions(file, {"kestrun-cli", "generate", "--sensitivity", ""}), std::set<std::string>{});
  // Files for the song and folders for the output.
  fs::create_directories(dir.path() / "songs");
  write_text(dir.file("song.mp3"), "x");
  EXPECT_EQ(completions(file, {"kestrun-cli", "generate", "--song", dir.file("so")}),
            (std::set<std::string>{dir.file("song.mp3"), dir.file("songs")}));
  EXPECT_EQ(completions(file, {"kestrun-cli", "demo", "--out-dir", dir.file("so")}),
            (std::set<std::string>{dir.file("songs")}));
}

// Two demos make the same media, byte for byte, wherever they are made; the
// job on the same media and settings gives the same timeline (its seed tests
// show that), so the media are what must not vary.
TEST(MannersDemo, MakesTheSameMediaOnEveryRun) {
  const test::TempDir dir;
  const auto bytes_of = [](const DemoMedia& media) {
    std::map<std::string, std::string> files;
    files[fs::path(media.song).filename().string()] = test::read_bytes(media.song);
    for (const auto& clip : media.clips) files[fs::path(clip).filename().string()] = test::read_bytes(clip);
    return files;
  };
  const auto first = bytes_of(make_demo_media(dir.file("first"), system_tool_locator()));
  const auto second = bytes_of(make_demo_media(dir.file("second"), system_tool_locator()));
  ASSERT_EQ(first.size(), 7U);
  for (const auto& [name, bytes] : first) {
    ASSERT_TRUE(second.count(name)) << name;
    EXPECT_FALSE(bytes.empty()) << name;
    EXPECT_EQ(second.at(name), bytes) << name << " differs";
  }
}

}  // namespace
}  // namespace kestrun::cli_manners
