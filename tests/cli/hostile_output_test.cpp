// What the command line writes, and from what: the report and the timeline
// go only to a new path or over a regular file of their own, never over a
// device, a FIFO, a folder, each other or a timeline made from another song;
// the clips it is given are there when the timeline is written.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <utility>

#include <nlohmann/json.hpp>

#include "cli/case_table.h"

namespace kestrun {
namespace {

namespace fs = std::filesystem;
using test::CliCase;
using test::UserFolder;
using test::write_text;

// A FIFO outside every case's folder, made once: the cases that name it are
// checked afterwards to have left it a FIFO (no case may open it, as nothing
// would ever write to it).
const std::string& shared_fifo() {
  static const test::TempDir dir;
  static const std::string fifo = [] {
    const std::string path = dir.file("pipe");
    if (::mkfifo(path.c_str(), 0600) != 0) ADD_FAILURE() << "mkfifo: " << std::strerror(errno);
    return path;
  }();
  return fifo;
}

// A Unix socket file at `path`, left behind as a server that ended would.
void make_socket_file(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof(address.sun_path));
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0)
      << std::strerror(errno);
  ::close(fd);
}

std::vector<std::string> song_with(const UserFolder& t, std::vector<std::string> more) {
  std::vector<std::string> args = {"--song", t.file("song.wav")};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// Two songs whose names share their first 25 characters, which is all of the
// song's name that the timeline's name keeps.
constexpr const char* kFirstDance = "Wedding of Anna and Marco - first dance.wav";
constexpr const char* kLastDance = "Wedding of Anna and Marco - last dance.wav";

// The job run on `song` (a copy of the folder's song.wav) with its timeline
// into out/, as an earlier run would have left it.
void run_job_before(const UserFolder& t, const std::string& song) {
  if (!fs::exists(song)) fs::copy_file(t.file("song.wav"), song);
  EXPECT_EQ(test::run_cli_env({"generate", "--song", song, "--out-dir", t.file("out")}).exit_code, 0);
}

// A song with a beat every half second, so that the clips get cuts.
std::string beat_song(const UserFolder& t) {
  const std::string song = t.file("beats.wav");
  test::make_expr_wav(song, "if(lt(mod(t,0.5),0.03),sin(2*PI*880*t),0)", 6.0);
  return song;
}

// Runs the command with the files it names "unplugged*" taken away during
// the run and put back after it (unplug_during_run.sh).
const std::vector<std::string> kUnplugDuringRun = {"-S",
                                                   "sh '" KESTRUN_CLI_TEST_DIR "/unplug_during_run.sh'"};

// Runs the command in a working folder that was deleted after the shell
// entered it.
const std::vector<std::string> kInADeletedWorkingFolder = {
    "-S", "sh -c 'cd \"$(mktemp -d)\" && rmdir \"$PWD\" && exec \"$0\" \"$@\"'"};

const std::vector<CliCase> kOutputCases = {
    // The report goes only to a new path or over a regular file.
    {"ReportIsTheNullDevice",
     [](const UserFolder& t) {
       return song_with(t, {"--report", "/dev/null"});
     },
     2, "--report: \"/dev/null\" is a device, not a file"},
    {"ReportIsAFifo",
     [](const UserFolder& t) {
       return song_with(t, {"--report", shared_fifo()});
     },
     2, "is a FIFO (named pipe), not a file"},
    {"ReportIsALinkToTheNullDevice",
     [](const UserFolder& t) {
       fs::create_symlink("/dev/null", t.file("report.json"));
       return song_with(t, {"--report", t.file("report.json")});
     },
     2, "is a device, not a file"},
    {"ReportIsASocket",
     [](const UserFolder& t) {
       make_socket_file(t.file("report.sock"));
       return song_with(t, {"--report", t.file("report.sock")});
     },
     2, "is a socket, not a file"},
    // The timeline, whose path the job chooses, likewise: the job ends with
    // its error and nothing is written.
    {"TimelinePathIsALinkToTheNullDevice",
     [](const UserFolder& t) {
       fs::create_symlink("/dev/null", t.file("out/kestrun_song.otio"));
       return song_with(t, {"--out-dir", t.file("out"), "--report", t.file("report.json")});
     },
     1, "kestrun_song.otio\" is a device, not a file; it was left as it is"},
    {"TimelinePathIsAFifo",
     [](const UserFolder& t) {
       EXPECT_EQ(::mkfifo(t.file("out/kestrun_song.otio").c_str(), 0600), 0);
       return song_with(t, {"--out-dir", t.file("out")});
     },
     1, "kestrun_song.otio\" is a FIFO (named pipe), not a file; it was left as it is"},
    {"TimelinePathIsAFolder",
     [](const UserFolder& t) {
       fs::create_directory(t.file("out/kestrun_song.otio"));
       write_text(t.file("out/kestrun_song.otio/keep.txt"), "the user's");
       return song_with(t, {"--out-dir", t.file("out")});
     },
     1, "kestrun_song.otio\" is a folder, not a file; it was left as it is"},
    // The report never takes the timeline's place.
    {"ReportIsTheTimelineInTheOutDir",
     [](const UserFolder& t) {
       return song_with(t, {"--report", t.file("out/kestrun_song.otio"), "--out-dir", t.file("out")});
     },
     2, "is a name the timeline takes in the --out-dir folder; give another file for the report"},
    {"ReportIsANumberedTimelineSpelledAnotherWay",
     [](const UserFolder& t) {
       fs::create_symlink(t.file("out"), t.file("link to out"));
       return song_with(
           t, {"--report", t.file("link to out/./kestrun_song (2).otio"), "--out-dir", t.file("out/")});
     },
     2, "is a name the timeline takes in the --out-dir folder"},
    {"ReportHasTheTimelinesNameAndTheJobChoosesTheFolder",
     [](const UserFolder& t) {
       return song_with(t, {"--report", t.file("kestrun_song.otio")});
     },
     2, "has a name the timeline may take, and the timeline's folder is chosen during the job"},
    {"ReportHasTheTimelinesNameInAnotherFolder",
     [](const UserFolder& t) {
       return song_with(t, {"--report", t.file("kestrun_song.otio"), "--out-dir", t.file("out")});
     },
     0, "OTIO: "},
    // An existing timeline is replaced only when it was made from the same
    // song; any other file keeps its name and the new one takes the next free.
    {"ASongSharingTheFirst25CharactersKeepsTheOtherTimeline",
     [](const UserFolder& t) {
       run_job_before(t, t.file(kFirstDance));
       fs::copy_file(t.file("song.wav"), t.file(kLastDance));
       return std::vector<std::string>{"--song", t.file(kLastDance), "--out-dir", t.file("out")};
     },
     0, "(not made from this song); this one is "},
    {"ASongOfTheSameNameInAnotherFolderKeepsTheOtherTimeline",
     [](const UserFolder& t) {
       fs::create_directory(t.file("other"));
       run_job_before(t, t.file("other/song.wav"));
       return song_with(t, {"--out-dir", t.file("out")});
     },
     0, "/out/kestrun_song.otio (not made from this song); this one is "},
    {"AFileThatIsNoTimelineKeepsItsName",
     [](const UserFolder& t) {
       write_text(t.file("out/kestrun_song.otio"), "the user's notes");
       return song_with(t, {"--out-dir", t.file("out")});
     },
     0, "/out/kestrun_song (2).otio\nOTIO: "},
    {"TheTimelineOfThisSongUnderTheNextNameIsReplaced",
     [](const UserFolder& t) {
       run_job_before(t, t.file(kFirstDance));
       run_job_before(t, t.file(kLastDance));  // written as "(2)"
       return std::vector<std::string>{"--song", t.file(kLastDance), "--out-dir", t.file("out")};
     },
     // "(2)" is replaced (it exists, so no line but "Replacing ..." ends with
     // its name before "OTIO:"), and no "(3)" is written.
     0,
     "Marco (2).otio\nOTIO: ",
     {},
     {"out/kestrun_Wedding of Anna and Marco (2).otio"}},
    // A folder of clips must hold clips; a clip gone by the time the timeline
    // is written is left out of it.
    {"AnEmptyClipsFolder",
     [](const UserFolder& t) {
       fs::create_directory(t.file("clips"));
       return song_with(t, {"--clips", t.file("clips")});
     },
     2, "/clips\" holds no video clips (.mov, .mp4, .mkv or .m4v files; subfolders are not searched)"},
    {"AClipsFolderWithClipsOnlyInASubfolder",
     [](const UserFolder& t) {
       fs::create_directories(t.file("clips/day 1"));
       fs::copy_file(t.file("good.mp4"), t.file("clips/day 1/good.mp4"));
       write_text(t.file("clips/notes.txt"), "shot list");
       return song_with(t, {"--clips", t.file("good.mp4"), t.file("clips")});
     },
     2, "/clips\" holds no video clips"},
    {"AClipGoneDuringTheRunIsLeftOut",
     [](const UserFolder& t) {
       fs::copy_file(t.file("good.mp4"), t.file("unplugged.mp4"));
       return std::vector<std::string>{
           "--song",    beat_song(t), "--clips", t.file("good.mp4"), t.file("unplugged.mp4"),
           "--out-dir", t.file("out")};
     },
     0, "/unplugged.mp4\nBuild sequence...\n", kUnplugDuringRun},
    {"EveryClipGoneDuringTheRun",
     [](const UserFolder& t) {
       fs::copy_file(t.file("good.mp4"), t.file("unplugged 1.mp4"));
       fs::copy_file(t.file("good.mp4"), t.file("unplugged 2.mp4"));
       return std::vector<std::string>{
           "--song",    beat_song(t), "--clips", t.file("unplugged 1.mp4"), t.file("unplugged 2.mp4"),
           "--out-dir", t.file("out")};
     },
     1, "none of the 2 clips is there any more (deleted or moved during the run); no timeline was written",
     kUnplugDuringRun},
    // A deleted working folder is named at once when a path depends on it.
    {"ARelativeSongInADeletedWorkingFolder",
     [](const UserFolder&) {
       return std::vector<std::string>{"--song", "song.wav"};
     },
     2,
     "--song: \"song.wav\" cannot be found: the working folder no longer exists (it was deleted or moved); "
     "run "
     "kestrun-cli from an existing folder, or give full paths",
     kInADeletedWorkingFolder},
    {"ARelativeReportInADeletedWorkingFolder",
     [](const UserFolder& t) {
       return song_with(t, {"--report", "report.json"});
     },
     2, "--report: \"report.json\" cannot be found: the working folder no longer exists",
     kInADeletedWorkingFolder},
    {"FullPathsInADeletedWorkingFolder",
     [](const UserFolder& t) {
       return song_with(t, {"--report", t.file("report.json"), "--out-dir", t.file("out")});
     },
     0, "OTIO: ", kInADeletedWorkingFolder},
    // The timeline's name is UTF-8 even when the song's name is not.
    {"ASongNameInLatin1",
     [](const UserFolder& t) {
       fs::copy_file(t.file("song.wav"), t.file("F\xeate \xe0 Paris.wav"));
       return std::vector<std::string>{"--song", t.file("F\xeate \xe0 Paris.wav"), "--out-dir",
                                       t.file("out")};
     },
     0, "/out/kestrun_F_te _ Paris.otio\n"},
};

class HostileOutput : public ::testing::TestWithParam<CliCase> {};

TEST_P(HostileOutput, WritesOnlyItsOwnFiles) {
  test::check_cli_case(GetParam());
  // What no case may turn into a file.
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  EXPECT_TRUE(fs::is_fifo(shared_fifo()));
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileOutput, ::testing::ValuesIn(kOutputCases), test::cli_case_name);

// The video track of a timeline: each cut's media URL and length.
std::vector<std::pair<std::string, double>> video_cuts(const std::string& otio) {
  std::ifstream in(otio);
  const auto timeline = nlohmann::json::parse(in);
  std::vector<std::pair<std::string, double>> cuts;
  for (const auto& clip : timeline["tracks"]["children"].at(0)["children"]) {
    cuts.emplace_back(clip["media_references"]["DEFAULT_MEDIA"]["target_url"],
                      clip["source_range"]["duration"]["value"]);
  }
  return cuts;
}

// The clip taken away during the run is in no cut, and every cut keeps its
// place and length: the stretches it had go to the clip still there.
TEST(ClipGoneDuringTheRun, TheOtherClipTakesItsCutsOnTheSameBeats) {
  const UserFolder user;
  const std::string song = beat_song(user);
  fs::copy_file(user.file("good.mp4"), user.file("unplugged.mp4"));
  const std::vector<std::string> args = {
      "generate",  "--song",        song, "--clips", user.file("good.mp4"), user.file("unplugged.mp4"),
      "--out-dir", user.file("out")};
  ASSERT_EQ(test::run_cli_env(args).exit_code, 0);
  const auto both = video_cuts(user.file("out/kestrun_beats.otio"));
  const test::CliOutcome run = test::run_cli_env(args, kUnplugDuringRun);
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  const auto one = video_cuts(user.file("out/kestrun_beats.otio"));

  ASSERT_GT(both.size(), 2U);
  EXPECT_TRUE(std::any_of(both.begin(), both.end(),
                          [](const auto& cut) { return cut.first.ends_with("/unplugged.mp4"); }));
  ASSERT_EQ(one.size(), both.size());
  for (std::size_t i = 0; i < one.size(); ++i) {
    EXPECT_EQ(one[i].first, "file://" + user.file("good.mp4")) << i;
    // The last stretch runs on to the end of the music as far as its own
    // clip has frames, so only it may be longer.
    if (i + 1 < one.size()) {
      EXPECT_EQ(one[i].second, both[i].second) << i;
    } else {
      EXPECT_GE(one[i].second, both[i].second) << i;
    }
  }
  EXPECT_TRUE(fs::exists(user.file("unplugged.mp4")));  // put back after the run
}

}  // namespace
}  // namespace kestrun
