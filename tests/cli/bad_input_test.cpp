// Awkward input on the command line: each case gives a clear message and an
// exit status, and leaves every file the user had exactly as it was.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include <nlohmann/json.hpp>

#include "support/test_support.h"

namespace kestrun {
namespace {

namespace fs = std::filesystem;

struct FileState {
  std::string bytes;
  fs::perms perms;
};

// Every regular file below `root` with its bytes and permissions.
std::map<std::string, FileState> snapshot(const fs::path& root) {
  std::map<std::string, FileState> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    files[entry.path().string()] = {test::read_bytes(entry.path()), entry.status().permissions()};
  }
  return files;
}

struct CliOutcome {
  int exit_code = -1;
  std::string out;
  std::string err;
};

CliOutcome run_cli_env(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
  std::vector<std::string> argv = {"/usr/bin/env"};
  argv.insert(argv.end(), env.begin(), env.end());
  argv.push_back(KESTRUN_CLI_PATH);
  argv.insert(argv.end(), args.begin(), args.end());
  CliOutcome run;
  run.out = test::run(argv, &run.exit_code, &run.err);
  return run;
}

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A fresh folder of the user's files: song.wav, good.mp4 and out/.
class UserFolder {
 public:
  explicit UserFolder(const test::TempDir& media) {
    fs::copy_file(media.file("song.wav"), dir_.file("song.wav"));
    fs::copy_file(media.file("good.mp4"), dir_.file("good.mp4"));
    fs::create_directories(dir_.path() / "out");
  }
  std::string file(const std::string& name) const { return dir_.file(name); }
  const fs::path& path() const { return dir_.path(); }

 private:
  test::TempDir dir_;
};

class BadInput : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    media_ = new test::TempDir();
    test::make_tone(media_->file("song.wav"), 2.0);
    test::make_video(media_->file("good.mp4"), "25", 1.0);
  }
  static void TearDownTestSuite() {
    delete media_;
    media_ = nullptr;
  }
  static test::TempDir* media_;
};
test::TempDir* BadInput::media_ = nullptr;

struct Case {
  std::string name;
  // Makes the case's own files and returns the arguments after "generate".
  std::function<std::vector<std::string>(const UserFolder&)> setup;
  int exit_code;
  std::string message;  // on standard error for exit 2, in the log otherwise
  std::vector<std::string> env = {};
  std::vector<std::string> may_change = {};  // files the run may rewrite
};

TEST_F(BadInput, EachCaseSaysWhatIsWrongAndKeepsTheUsersFiles) {
  const std::vector<Case> cases = {
      {"report is the song",
       [](const UserFolder& t) {
         return std::vector<std::string>{"--song", t.file("song.wav"), "--report", t.file("./song.wav")};
       },
       2, "is the song"},
      {"report is a clip spelled another way",
       [](const UserFolder& t) {
         fs::create_symlink(t.file("good.mp4"), t.file("link.json"));
         return std::vector<std::string>{"--song",           t.file("song.wav"), "--clips",
                                         t.file("good.mp4"), "--report",         t.file("link.json")};
       },
       2, "is one of the clips"},
      {"report is a folder",
       [](const UserFolder& t) {
         return std::vector<std::string>{"--song", t.file("song.wav"), "--report", t.file("out")};
       },
       2, "is a folder"},
      {"report is read-only",
       [](const UserFolder& t) {
         write_text(t.file("report.json"), "{}");
         fs::permissions(t.file("report.json"), fs::perms::owner_read | fs::perms::group_read);
         return std::vector<std::string>{"--song", t.file("song.wav"), "--report", t.file("report.json")};
       },
       2, "is read-only"},
      {"empty song",
       [](const UserFolder& t) {
         write_text(t.file("empty.mp3"), "");
         return std::vector<std::string>{"--song", t.file("empty.mp3")};
       },
       2, "is empty (0 bytes)"},
      {"out-dir is a file",
       [](const UserFolder& t) {
         return std::vector<std::string>{"--song", t.file("song.wav"), "--out-dir", t.file("good.mp4")};
       },
       2, "is not a folder"},
      {"segment beyond the song",
       [](const UserFolder& t) {
         return std::vector<std::string>{"--song", t.file("song.wav"), "--segment", "100", "200"};
       },
       2, "--segment: 100 200 is not allowed; the song is 2 s long"},
      {"segment beyond any number",
       [](const UserFolder& t) {
         return std::vector<std::string>{"--song", t.file("song.wav"), "--segment", "1e300", "2e300"};
       },
       2, "--segment"},
      {"read-only timeline is not replaced",
       [](const UserFolder& t) {
         write_text(t.file("out/kestrun_song.otio"), "the user's own timeline");
         fs::permissions(t.file("out/kestrun_song.otio"), fs::perms::owner_read | fs::perms::group_read);
         return std::vector<std::string>{"--song", t.file("song.wav"), "--out-dir", t.file("out")};
       },
       1, "already exists and is read-only; it was left as it is"},
      {"only clips that cannot be read",
       [](const UserFolder& t) {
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
      {"one clip of two cannot be read",
       [](const UserFolder& t) {
         write_text(t.file("zero.mp4"), "");
         return std::vector<std::string>{"--song",           t.file("song.wav"), "--clips",
                                         t.file("zero.mp4"), t.file("good.mp4"), "--out-dir",
                                         t.file("out")};
       },
       0, "⚠ Clip left out, no video frames could be read: "},
      {"the same clip twice with unique",
       [](const UserFolder& t) {
         return std::vector<std::string>{"--song",    t.file("song.wav"), "--unique",
                                         "--clips",   t.file("good.mp4"), t.file("./good.mp4"),
                                         "--out-dir", t.file("out")};
       },
       0, "⚠ Clip given more than once, used once: "},
      {"trims longer than the clip",
       [](const UserFolder& t) {
         return std::vector<std::string>{
             "--song", t.file("song.wav"), "--clips", t.file("good.mp4"), "--trim-start",
             "0.5",    "--trim-end",       "0.6",     "--out-dir",        t.file("out")};
       },
       0, "⚠ The trims (0.5s + 0.6s) are as long as the clip or longer (1.00s): "},
      {"an existing timeline is replaced and says so",
       [](const UserFolder& t) {
         write_text(t.file("out/kestrun_song.otio"), "an earlier run");
         fs::permissions(t.file("out/kestrun_song.otio"), fs::perms::owner_read | fs::perms::owner_write);
         return std::vector<std::string>{"--song", t.file("song.wav"), "--out-dir", t.file("out")};
       },
       0,
       "Replacing the existing timeline ",
       {},
       {"out/kestrun_song.otio"}},
      {"ffmpeg is not installed",
       [](const UserFolder& t) {
         return std::vector<std::string>{"--song", t.file("song.wav")};
       },
       1,
       "cannot start \"ffprobe\": it is not installed, or not on the search path (PATH); it comes with "
       "ffmpeg",
       {"PATH=/nonexistent"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const UserFolder user(*media_);
    std::vector<std::string> args = c.setup(user);
    args.insert(args.begin(), "generate");
    const auto before = snapshot(user.path());
    const CliOutcome run = run_cli_env(args, c.env);

    EXPECT_EQ(run.exit_code, c.exit_code) << run.out << run.err;
    const std::string& said = c.exit_code == 2 ? run.err : run.out;
    EXPECT_NE(said.find(c.message), std::string::npos) << said;
    if (c.exit_code == 2) {
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
    const auto after = snapshot(user.path());
    for (const auto& [path, state] : before) {
      const auto found = after.find(path);
      ASSERT_NE(found, after.end()) << path << " is gone";
      EXPECT_EQ(found->second.perms, state.perms) << path;
      const bool may_change = std::any_of(c.may_change.begin(), c.may_change.end(),
                                          [&](const std::string& name) { return path == user.file(name); });
      if (!may_change) {
        EXPECT_EQ(found->second.bytes, state.bytes) << path << " changed";
      }
    }
  }
}

// A 240 fps slow-motion clip keeps its own rate in the timeline, while the
// 25 fps clip sets the timeline's rate.
TEST_F(BadInput, ASlowMotionClipKeepsItsOwnRate) {
  const UserFolder user(*media_);
  test::make_video(user.file("slowmo.mp4"), "240", 0.5);
  const CliOutcome run = run_cli_env({"generate", "--song", user.file("song.wav"), "--clips",
                                      user.file("slowmo.mp4"), user.file("good.mp4"), "--report",
                                      user.file("out/report.json"), "--out-dir", user.file("out")});
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("Timeline: 25fps (auto, from 2 clips)"), std::string::npos) << run.out;
  std::ifstream in(user.file("out/report.json"));
  const auto report = nlohmann::json::parse(in);
  EXPECT_EQ(report["clips"][0]["clip_fps"], 240.0);
  EXPECT_EQ(report["clips"][0]["frames"], 120);
}

}  // namespace
}  // namespace kestrun
