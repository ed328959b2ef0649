// Media that is awkward in itself: clips that tell their length only in
// their container, copies that stopped part-way, files this user may not
// read, a song whose container tells more than its audio holds, an ffprobe
// that never ends its answer, and a FIFO where the telemetry preference
// belongs. Each case says what it found and keeps the user's files.

#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "cli/case_table.h"
#include "media/ff_tool.h"

namespace kestrun {
namespace {

namespace fs = std::filesystem;
using test::CliCase;
using test::UserFolder;
using test::write_text;

// The search path with the folder of ffprobe stand-ins ("{folder}/tools") first.
std::string path_with_tools() {
  const char* path = std::getenv("PATH");
  return std::string("PATH={folder}/tools:") + (path ? path : "");
}

// An ffprobe stand-in that prints without end for files named "flood.*" and
// hands every other file to the real ffprobe.
void make_flooding_ffprobe(const UserFolder& t) {
  fs::create_directories(t.file("tools"));
  write_text(t.file("tools/ffprobe"),
             "#!/bin/sh\nfor last; do :; done\ncase \"$last\" in\n"
             "  */flood.*) exec yes TAG:timecode=01:00:00:00 ;;\nesac\nexec \"" +
                 ff_tool("ffprobe") + "\" \"$@\"\n");
  fs::permissions(t.file("tools/ffprobe"), fs::perms::owner_all);
}

// From here on, programs this test process starts obey file permissions even
// when it runs as root (they start without the capabilities that override
// them); this process itself keeps them, to check and remove its files.
void children_obey_permissions() {
  if (::geteuid() != 0) return;
  ASSERT_EQ(::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0), 0);
  ASSERT_EQ(::prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0), 0);
}

// A copy of the clip that nobody may read, which the run's programs cannot.
std::string locked_copy(const UserFolder& t) {
  fs::copy_file(t.file("good.mp4"), t.file("locked.mp4"));
  fs::permissions(t.file("locked.mp4"), fs::perms::none);
  children_obey_permissions();
  return t.file("locked.mp4");
}

nlohmann::json written_report(const UserFolder& t) {
  std::ifstream in(t.file("out/report.json"));
  return nlohmann::json::parse(in);
}

// The length of the music clip of the timeline the run wrote, in seconds.
double music_clip_seconds(const UserFolder& t) {
  std::ifstream in(t.file("out/kestrun_song.otio"));
  const auto timeline = nlohmann::json::parse(in, nullptr, false);
  for (const auto& track : timeline["tracks"]["children"]) {
    if (track["kind"] != "Audio") continue;
    const auto& duration = track["children"][0]["source_range"]["duration"];
    return duration["value"].get<double>() / duration["rate"].get<double>();
  }
  ADD_FAILURE() << "no music clip in the timeline";
  return 0.0;
}

const std::vector<CliCase> kHostileMediaCases = {
    {"MatroskaClipWithoutStreamLengths",
     [](const UserFolder& t) {
       // As ffmpeg and OBS write them: no duration or frame count on the
       // streams; the sound runs longer than the picture.
       test::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=30:duration=1", "-f", "lavfi", "-i",
                     "sine=duration=1.5", t.file("obs.mkv")});
       return std::vector<std::string>{"--song",   t.file("song.wav"),        "--clips",   t.file("obs.mkv"),
                                       "--report", t.file("out/report.json"), "--out-dir", t.file("out")};
     },
     0,
     "Timeline: 30fps (auto, from 1 clips)",
     {},
     {},
     [](const UserFolder& t) {
       EXPECT_EQ(written_report(t)["clips"][0]["frames"], 30);  // the picture's second, not the sound's 1.5 s
     }},
    {"ClipCutShortByAnInterruptedCopy",
     [](const UserFolder& t) {
       test::make_video(t.file("whole.mp4"), "25", 4.0, {"-movflags", "+faststart"});
       fs::copy_file(t.file("whole.mp4"), t.file("copied.mp4"));
       fs::resize_file(t.file("copied.mp4"), fs::file_size(t.file("whole.mp4")) * 6 / 10);
       return std::vector<std::string>{
           "--song",   t.file("song.wav"),        "--clips",   t.file("copied.mp4"),
           "--report", t.file("out/report.json"), "--out-dir", t.file("out")};
     },
     0,
     " of 100 frames are in the file and used: ",
     {},
     {},
     [](const UserFolder& t) {
       const auto report = written_report(t);
       const long long frames = report["clips"][0]["frames"];
       EXPECT_GT(frames, 40);
       EXPECT_LT(frames, 60);
       for (const auto& entry : report["edit_entries"]) EXPECT_LE(entry["endFrame"].get<long long>(), frames);
     }},
    {"ClipThisUserMayNotRead",
     [](const UserFolder& t) {
       return std::vector<std::string>{"--song",           t.file("song.wav"), "--clips",    locked_copy(t),
                                       t.file("good.mp4"), "--out-dir",        t.file("out")};
     },
     0, "⚠ Clip left out, cannot be read (permission denied): "},
    {"OnlyClipThisUserMayNotRead",
     [](const UserFolder& t) {
       return std::vector<std::string>{"--song", t.file("song.wav"), "--clips", locked_copy(t)};
     },
     1, "⚠ Clip left out, cannot be read (permission denied): "},
    {"SongWhoseContainerTellsMoreThanItsAudio",
     [](const UserFolder& t) {
       // An MP3 of 4 s of clicks that its container calls longer.
       test::ffmpeg({"-i", t.file("song.wav"), t.file("song.mp3")});
       return std::vector<std::string>{"--song",           t.file("song.mp3"), "--clips",
                                       t.file("good.mp4"), "--out-dir",        t.file("out")};
     },
     0,
     "✨ Done.",
     {},
     {},
     [](const UserFolder& t) { EXPECT_DOUBLE_EQ(music_clip_seconds(t), 4.0); }},
    {"FfprobeAnswerWithoutEnd",
     [](const UserFolder& t) {
       make_flooding_ffprobe(t);
       fs::copy_file(t.file("good.mp4"), t.file("flood.mp4"));
       return std::vector<std::string>{"--song",           t.file("song.wav"),  "--clips",
                                       t.file("good.mp4"), t.file("flood.mp4"), "--out-dir",
                                       t.file("out")};
     },
     1,
     "/flood.mp4\": \"ffprobe\" wrote more than 16777216 bytes of output and was stopped",
     {path_with_tools()}},
    {"FifoAtTheTelemetryPreference",
     [](const UserFolder& t) {
       fs::create_directories(t.file("config/KestrunFree"));
       EXPECT_EQ(::mkfifo(t.file("config/KestrunFree/telemetry.json").c_str(), 0600), 0);
       return std::vector<std::string>{"--song",           t.file("song.wav"), "--clips",
                                       t.file("good.mp4"), "--out-dir",        t.file("out")};
     },
     0,
     "✨ Done.",
     {"XDG_CONFIG_HOME={folder}/config"}},
};

class HostileMedia : public ::testing::TestWithParam<CliCase> {};

TEST_P(HostileMedia, SaysWhatItFoundAndKeepsTheUsersFiles) { test::check_cli_case(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Cases, HostileMedia, ::testing::ValuesIn(kHostileMediaCases), test::cli_case_name);

}  // namespace
}  // namespace kestrun
