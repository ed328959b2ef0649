// Awkward input on the command line: each case gives a clear message and an
// exit status, and leaves every file the user had exactly as it was.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "cli/case_table.h"

namespace kestrun {
namespace {

namespace fs = std::filesystem;
using test::CliCase;
using test::UserFolder;
using test::write_text;

// The job run once on the folder's song, its timeline into out/, as the same
// user's earlier run would have left it.
void run_earlier_job(const UserFolder& t) {
  // Setups call this before check_cli_case takes its first snapshot, so the timeline written here
  // counts as a file the user already had.
  EXPECT_EQ(
      test::run_cli_env({"generate", "--song", t.file("song.wav"), "--out-dir", t.file("out")}).exit_code, 0);
}

// Fields follow the order of CliCase. The message is sought as a substring, on standard error for
// status 2 and on standard output for 0 and 1. Setups leave out the word "generate", which
// check_cli_case puts in front. Without a may_change entry, each file present after the setup must
// keep its bytes.
const std::vector<CliCase> kCases = {
    {"ReportIsTheSong",
     [](const UserFolder& t) {
       // The "./" spells the song's path differently, so comparing the two arguments as text would
       // not find the clash.
       return std::vector<std::string>{"--song", t.file("song.wav"), "--report", t.file("./song.wav")};
     },
     2, "is the song"},
    {"ReportIsAClipSpelledAnotherWay",
     [](const UserFolder& t) {
       // The link is a second name for the clip: a report written through it would overwrite
       // good.mp4.
       fs::create_symlink(t.file("good.mp4"), t.file("link.json"));
       return std::vector<std::string>{"--song",           t.file("song.wav"), "--clips",
                                       t.file("good.mp4"), "--report",         t.file("link.json")};
     },
     2, "is one of the clips"},
    {"ReportIsAFolder",
     [](const UserFolder& t) {
       return std::vector<std::string>{"--song", t.file("song.wav"), "--report", t.file("out")};
     },
     2, "is a folder"},
    {"ReportIsReadOnly",
     [](const UserFolder& t) {
       write_text(t.file("report.json"), "{}");
       // This replaces the whole mode with 0440, which must survive the run along with the "{}".
       fs::permissions(t.file("report.json"), fs::perms::owner_read | fs::perms::group_read);
       return std::vector<std::string>{"--song", t.file("song.wav"), "--report", t.file("report.json")};
     },
     2, "is read-only"},
    {"EmptySong",
     [](const UserFolder& t) {
       write_text(t.file("empty.mp3"), "");
       return std::vector<std::string>{"--song", t.file("empty.mp3")};
     },
     2, "is empty (0 bytes)"},
    {"OutDirIsAFile",
     [](const UserFolder& t) {
       return std::vector<std::string>{"--song", t.file("song.wav"), "--out-dir", t.file("good.mp4")};
     },
     2, "is not a folder"},
    {"SegmentBeyondTheSong",
     [](const UserFolder& t) {
       // Start and end are in order, so only the 4 s length of the song rules them out.
       return std::vector<std::string>{"--song", t.file("song.wav"), "--segment", "100", "200"};
     },
     2, "--segment: 100 200 is not allowed; the song is 4 s long"},
    {"SegmentBeyondAnyNumber",
     [](const UserFolder& t) {
       // Both are finite doubles in the right order, but far beyond the range of the built-in
       // integer types.
       return std::vector<std::string>{"--song", t.file("song.wav"), "--segment", "1e300", "2e300"};
     },
     2, "--segment"},
    {"ReadOnlyTimelineIsNotReplaced",
     [](const UserFolder& t) {
       // An earlier timeline of the same song, which the user made read-only.
       run_earlier_job(t);
       // The mode is set only after the earlier run has created the file. The refusal gives status
       // 1, so its message is sought on standard output.
       fs::permissions(t.file("out/kestrun_song.otio"), fs::perms::owner_read | fs::perms::group_read);
       return std::vector<std::string>{"--song", t.file("song.wav"), "--out-dir", t.file("out")};
     },
     1, "already exists and is read-only; it was left as it is"},
    {"OnlyClipsThatCannotBeRead",
     [](const UserFolder& t) {
       // Four clips fail for different reasons: no bytes, bytes that form no video container,
       // sound without pictures, and a single still picture. The message must count them all.
       write_text(t.file("zero.mp4"), "");
       write_text(t.file("noise.mov"), std::string(4096, '\x5a'));
       fs::copy_file(t.file("song.wav"), t.file("sound only.m4v"));
       test::ffmpeg({"-f", "lavfi", "-i", "color=c=blue:s=16x16", "-frames:v", "1", t.file("still.png")});
       fs::copy_file(t.file("still.png"), t.file("picture.mp4"));
       return std::vector<std::string>{"--song",
                                       t.file("song.wav"),
                                       "--clips",
                                       t.file("zero.mp4"),
                                       t.file("noise.mov"),
                                       t.file("sound only.m4v"),
                                       t.file("picture.mp4")};
     },
     1, "none of the 4 clips has video frames that can be read"},
    {"OneClipOfTwoCannotBeRead",
     [](const UserFolder& t) {
       write_text(t.file("zero.mp4"), "");
       // good.mp4 is still usable, so the run succeeds with a warning, and because --clips is
       // given, the new timeline must hold a video clip.
       return std::vector<std::string>{"--song",           t.file("song.wav"), "--clips",
                                       t.file("zero.mp4"), t.file("good.mp4"), "--out-dir",
                                       t.file("out")};
     },
     0, "⚠ Clip left out, no video frames could be read: "},
    {"TheSameClipTwiceWithUnique",
     [](const UserFolder& t) {
       return std::vector<std::string>{"--song",           t.file("song.wav"),   "--unique",  "--clips",
                                       t.file("good.mp4"), t.file("./good.mp4"), "--out-dir", t.file("out")};
     },
     0, "⚠ Clip given more than once, used once: "},
    {"TrimsLongerThanTheClip",
     [](const UserFolder& t) {
       // 2.0 + 2.5 = 4.5 s of trims exceed the 4 s clip, yet the job is expected to warn and still
       // place picture.
       return std::vector<std::string>{
           "--song", t.file("song.wav"), "--clips", t.file("good.mp4"), "--trim-start",
           "2",      "--trim-end",       "2.5",     "--out-dir",        t.file("out")};
     },
     0, "⚠ The trims (2.0s + 2.5s) are as long as the clip or longer (4.00s): "},
    {"AnExistingTimelineIsReplacedAndSaysSo",
     [](const UserFolder& t) {
       run_earlier_job(t);
       // may_change frees only the bytes of the timeline. Its permissions are still compared, so
       // the replacement must end up with this 0600 mode, not the default of a new file.
       fs::permissions(t.file("out/kestrun_song.otio"), fs::perms::owner_read | fs::perms::owner_write);
       return std::vector<std::string>{"--song", t.file("song.wav"), "--out-dir", t.file("out")};
     },
     0,
     "Replacing the existing timeline ",
     {},
     {"out/kestrun_song.otio"}},
    {"SilentSongWithClips",
     [](const UserFolder& t) {
       test::ffmpeg({"-f", "lavfi", "-i", "anullsrc=r=44100:cl=mono", "-t", "3", t.file("silence.wav")});
       return std::vector<std::string>{"--song",           t.file("silence.wav"), "--clips",
                                       t.file("good.mp4"), "--out-dir",           t.file("out")};
     },
     1,
     "❌ ERROR: no cut could be placed, so the timeline would have no picture: no beats were found (the "
     "audio is silent)"},
    {"ToneWithoutBeatsWithClips",
     [](const UserFolder& t) {
       // A tone has sound but no pulse, which separates this reason from the silent case above.
       test::make_tone(t.file("tone.wav"), 3.0);
       return std::vector<std::string>{"--song",           t.file("tone.wav"), "--clips",
                                       t.file("good.mp4"), "--out-dir",        t.file("out")};
     },
     1, "no beats were found (no steady pulse in 3.0 s of audio)"},
    {"SongTooShortForACut",
     [](const UserFolder& t) {
       // At 120 BPM a beat lasts 0.5 s, so 2.0 s gives the 4 beats named in the message.
       test::make_clicks(t.file("short.wav"), 2.0);
       return std::vector<std::string>{"--song",           t.file("short.wav"), "--clips",
                                       t.file("good.mp4"), "--out-dir",         t.file("out")};
     },
     1,
     "no cut could be placed, so the timeline would have no picture: 4 beats in 2.0 s of music are too few "
     "for a cut"},
    {"SegmentShorterThanASecond",
     [](const UserFolder& t) {
       // 1.4 - 0.5 = 0.9 s, just under the limit, while both ends lie within the song.
       return std::vector<std::string>{"--song", t.file("song.wav"), "--segment", "0.5", "1.4"};
     },
     2, "--segment: 0.5 1.4 is not allowed; the segment must be at least 1 s long"},
    {"SegmentOfAlmostNothing",
     [](const UserFolder& t) {
       // The end is still greater than the start, so a check for an empty or reversed segment
       // alone would let this through.
       return std::vector<std::string>{"--song", t.file("song.wav"), "--segment", "1e-300", "2e-300"};
     },
     2, "the segment must be at least 1 s long"},
    {"FfmpegIsNotInstalled",
     [](const UserFolder& t) {
       // The PATH entry below reaches only the child process; the test's own tools are still
       // found.
       return std::vector<std::string>{"--song", t.file("song.wav")};
     },
     1,
     "cannot start \"ffprobe\": it is not installed, or not on the search path (PATH); it comes with "
     "ffmpeg",
     {"PATH=/nonexistent"}},
};

class BadInput : public ::testing::TestWithParam<CliCase> {};

TEST_P(BadInput, SaysWhatIsWrongAndKeepsTheUsersFiles) { test::check_cli_case(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Cases, BadInput, ::testing::ValuesIn(kCases), test::cli_case_name);

// A 240 fps slow-motion clip keeps its own rate in the timeline, while the
// 25 fps clip sets the timeline's rate.
TEST(SlowMotion, AClipKeepsItsOwnRate) {
  const UserFolder user;
  test::make_video(user.file("slowmo.mp4"), "240", 0.5);
  // The slow-motion clip goes first, so it is clips[0] in the report, and simply taking the first
  // clip's rate would not give 25 fps.
  const test::CliOutcome run = test::run_cli_env(
      {"generate", "--song", user.file("song.wav"), "--clips", user.file("slowmo.mp4"), user.file("good.mp4"),
       "--report", user.file("out/report.json"), "--out-dir", user.file("out")});
  // Stop here on failure: parsing a missing report would throw and hide the program's output.
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("Timeline: 25fps (auto, from 2 clips)"), std::string::npos) << run.out;
  std::ifstream in(user.file("out/report.json"));
  const auto report = nlohmann::json::parse(in);
  EXPECT_EQ(report["clips"][0]["clip_fps"], 240.0);
  // 240 fps for 0.5 s is 120 frames; counted at the timeline's 25 fps there would be only about
  // 12.
  EXPECT_EQ(report["clips"][0]["frames"], 120);
}

}  // namespace
}  // namespace kestrun
