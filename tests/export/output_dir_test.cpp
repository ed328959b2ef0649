/*
 * Checks where an export is written: the ordered list of candidate folders per platform, the
 * folder shared by song and clips, and the choice of the first writable candidate, with the temp
 * folder as the last resort. Most tests describe a machine in a FakeSystem and pass sys.access()
 * to the code under test, so folders are registered with add_dir before the call. The last test
 * uses real_system() and puts back the environment and permissions it changes.
 */
#include "export/output_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "export/fake_system.h"
#include "export/output_name.h"
#include "support/test_support.h"

namespace kestrun {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// The registry values hold unexpanded variables that have to be filled in from env:
// %OneDrive%\Desktop becomes C:\Users\me\OneDrive\Desktop.
test::FakeSystem windows_user() {
  test::FakeSystem sys;
  sys.platform = Platform::Windows;
  sys.home = "C:\\Users\\me";
  sys.temp = "C:\\Users\\me\\AppData\\Local\\Temp";
  sys.env = {{"USERPROFILE", "C:\\Users\\me"}, {"OneDrive", "C:\\Users\\me\\OneDrive"}};
  sys.registry = {{"Desktop", "%OneDrive%\\Desktop"}, {"Personal", "%USERPROFILE%\\Documents"}};
  return sys;
}

// The desktop name differs from the fallback /home/me/Desktop, so a test can tell which of the two
// was used. The trailing newline has to be stripped from the answer.
test::FakeSystem linux_user() {
  test::FakeSystem sys;
  sys.platform = Platform::Linux;
  sys.home = "/home/me";
  sys.xdg = ProcessResult{0, false, "/home/me/Schreibtisch\n", ""};
  return sys;
}

test::FakeSystem mac_user() {
  test::FakeSystem sys;
  sys.platform = Platform::MacOS;
  sys.home = "/Users/me";
  return sys;
}

TEST(OutputDirCandidates, InOrderPerSystem) {
  {
    // The list keeps duplicates: the registry and the OneDrive variable both give the OneDrive
    // desktop. C:\Music also appears twice, first as the folder shared by song and clip and again,
    // after the desktops, as the song's own folder.
    auto sys = windows_user();
    sys.add_dir("C:\\Music");
    EXPECT_EQ(detail::output_dir_candidates("C:\\Music\\song.mp3", {"C:\\Music\\clips\\a.mov"}, sys.access()),
              (Strings{"C:\\Music", "C:\\Users\\me\\OneDrive\\Desktop", "C:\\Users\\me\\OneDrive\\Desktop",
                       "C:\\Users\\me\\Desktop", "C:\\Music", "C:\\Users\\me\\Documents",
                       "C:\\Users\\me\\Documents"}));
  }
  {
    auto sys = linux_user();
    sys.add_dir("/home/me/media");
    EXPECT_EQ(
        detail::output_dir_candidates("/home/me/media/song.mp3", {"/home/me/media/a.mp4"}, sys.access()),
        (Strings{"/home/me/media", "/home/me/Schreibtisch", "/home/me/Desktop", "/home/me/media",
                 "/home/me/Documents"}));
    // ASSERT leaves the test here unless the command ran exactly once, before run_options.at(0) is
    // read.
    ASSERT_EQ(sys.runs, (std::vector<Strings>{{"xdg-user-dir", "DESKTOP"}}));
    EXPECT_EQ(sys.run_options.at(0).timeout_s, 2.0);
  }
  {
    auto sys = mac_user();
    sys.add_dir("/Users/me/Movies");
    EXPECT_EQ(
        detail::output_dir_candidates("/Users/me/Music/song.mp3", {"/Users/me/Movies/a.mov"}, sys.access()),
        (Strings{"/Users", "/Users/me/Desktop", "/Users/me/Music", "/Users/me/Documents"}));
  }
  {  // no song, no clips
    auto sys = mac_user();
    EXPECT_EQ(detail::output_dir_candidates("", {}, sys.access()),
              (Strings{"/Users/me/Desktop", "/Users/me/Documents"}));
  }
}

// Paths are compared by whole components, so /media/card1 and /media/card10 share only /media. On
// Windows neither case nor slash direction matters, and C:\Media with c:/media yields the first
// spelling. Different drives or network shares have no common folder.
TEST(OutputDirCandidates, CommonMediaFolder) {
  const struct {
    const char* name;
    Platform platform;
    std::string audio;
    Strings videos;
    Strings existing_dirs;
    std::optional<std::string> folder;
  } cases[] = {
      {"one folder",
       Platform::Linux,
       "/m/show/song.mp3",
       {"/m/show/a.mov", "/m/show/b.mov"},
       {"/m/show"},
       "/m/show"},
      {"clips below the song",
       Platform::Linux,
       "/m/show/song.mp3",
       {"/m/show/cam1/a.mov", "/m/show/cam2/b.mov"},
       {"/m/show"},
       "/m/show"},
      {"song alone: its folder", Platform::Linux, "/m/show/song.mp3", {}, {"/m/show"}, "/m/show"},
      {"same file twice", Platform::Linux, "/m/show/song.mp3", {"/m/show/song.mp3"}, {"/m/show"}, "/m/show"},
      {"whole components only",
       Platform::Linux,
       "/media/card1/a.mov",
       {"/media/card10/b.mov"},
       {"/media"},
       "/media"},
      {"empty paths dropped", Platform::Linux, "", {"", "/m/x/a.mov"}, {"/m/x"}, "/m/x"},
      {"nothing given", Platform::Linux, "", {}, {}, std::nullopt},
      {"two Windows drives",
       Platform::Windows,
       "C:\\Music\\song.mp3",
       {"D:\\clips\\a.mov"},
       {},
       std::nullopt},
      {"Windows ignores case",
       Platform::Windows,
       "C:\\Media\\song.mp3",
       {"c:/media/b.mov"},
       {"C:\\Media"},
       "C:\\Media"},
      {"Windows drive root", Platform::Windows, "E:\\song.mp3", {"E:\\DCIM\\a.mov"}, {"E:\\"}, "E:\\"},
      {"two network shares",
       Platform::Windows,
       "\\\\nas\\music\\song.mp3",
       {"\\\\nas\\video\\a.mov"},
       {},
       std::nullopt},
  };
  for (const auto& c : cases) {
    test::FakeSystem sys;
    sys.platform = c.platform;
    for (const auto& d : c.existing_dirs) sys.add_dir(d);
    EXPECT_EQ(detail::common_media_folder(c.audio, c.videos, sys.access()), c.folder) << c.name;
  }
}

// Whatever goes wrong with xdg-user-dir, the Desktop below the home folder is the single candidate
// left. The output of a command that exits with 1 is not used, even if it looks like a path.
TEST(OutputDirCandidates, LinuxDesktopLookupFailuresArePassedOver) {
  const struct {
    const char* name;
    std::optional<ProcessResult> xdg;
  } cases[] = {
      {"missing command", std::nullopt},
      {"time-out", ProcessResult{-9, true, "", ""}},
      {"failure status", ProcessResult{1, false, "/home/me/Desktop\n", ""}},
      {"blank output", ProcessResult{0, false, " \n", ""}},
  };
  for (const auto& c : cases) {
    auto sys = linux_user();
    sys.xdg = c.xdg;
    EXPECT_EQ(detail::desktop_candidates(sys.access()), Strings{"/home/me/Desktop"}) << c.name;
  }
}

TEST(OutputDirCandidates, UnreadableRegistryIsPassedOver) {
  auto sys = windows_user();
  sys.registry.clear();
  EXPECT_EQ(detail::desktop_candidates(sys.access()),
            (Strings{"C:\\Users\\me\\OneDrive\\Desktop", "C:\\Users\\me\\Desktop"}));
  // A registry that throws gives the same desktops as an empty one, and Documents appears once
  // because the registry's Personal entry no longer adds a second copy.
  sys.registry_throws = true;
  EXPECT_EQ(
      detail::output_dir_candidates("", {}, sys.access()),
      (Strings{"C:\\Users\\me\\OneDrive\\Desktop", "C:\\Users\\me\\Desktop", "C:\\Users\\me\\Documents"}));
}

TEST(ResolveOutputDir, FirstWritableCandidateElseTemp) {
  {  // media on two drives: the desktop
    // C: and D: share no folder, so the desktop comes first. C:\Music is present too but loses,
    // because the song's own folder ranks after the desktops.
    auto sys = windows_user();
    sys.add_dir("C:\\Music");
    sys.add_dir("C:\\Users\\me\\OneDrive\\Desktop");
    EXPECT_EQ(resolve_output_dir("C:\\Music\\song.mp3", {"D:\\clips\\a.mov"}, sys.access()),
              "C:\\Users\\me\\OneDrive\\Desktop");
  }
  {  // a locked memory card: the desktop
    auto sys = linux_user();
    sys.add_dir("/media/card", /*can_write=*/false);
    sys.add_dir("/home/me/Schreibtisch");
    EXPECT_EQ(resolve_output_dir("/media/card/song.mp3", {"/media/card/a.mov"}, sys.access()),
              "/home/me/Schreibtisch");
  }
  {  // a desktop that does not exist is skipped
    auto sys = mac_user();
    sys.add_dir("/Volumes/card", false);
    sys.add_dir("/Users/me/Documents");
    EXPECT_EQ(resolve_output_dir("/Volumes/card/song.mp3", {}, sys.access()), "/Users/me/Documents");
  }
  {  // nothing writable: temp, untested
    auto sys = mac_user();
    sys.temp = "/private/tmp";
    EXPECT_EQ(resolve_output_dir("/Volumes/card/song.mp3", {"/Volumes/card/a.mov"}, sys.access()),
              "/private/tmp");
  }
  {  // a failing system call does not fail the choice
    auto sys = mac_user();
    // Two callbacks are replaced with throwing ones. An exception that reached this test would
    // fail it, so failed lookups and checks may only cost candidates until the choice falls
    // through to temp.
    SystemAccess access = sys.access();
    access.home_dir = []() -> std::string { throw std::runtime_error("no home"); };
    access.is_dir = [](const std::string&) -> bool { throw std::runtime_error("io"); };
    EXPECT_EQ(resolve_output_dir("/a/song.mp3", {}, access), "/tmp");
  }
}

// The 25 characters end at the hyphen after Title; the prefix and the extension are not counted.
TEST(ResolveOutputDir, FileNameKeeps25CharactersOfTheSongName) {
  auto sys = mac_user();
  sys.add_dir("/Users/me/Music");
  const std::string song = "/Users/me/Music/My Very Long Song Title - Extended Mix.mp3";
  const std::string folder = resolve_output_dir(song, {}, sys.access());
  EXPECT_EQ(join_path(folder, otio_file_name(song), sys.platform),
            "/Users/me/Music/kestrun_My Very Long Song Title -.otio");
}

// This machine's own branch, on real folders.
TEST(ResolveOutputDirReal, LinuxFolders) {
  test::TempDir dir;
  fs::create_directories(dir.path() / "cam1");
  fs::create_directories(dir.path() / "cam2");
  const std::string song = dir.file("song.mp3");
  const SystemAccess system = real_system();
  EXPECT_EQ(resolve_output_dir(song, {dir.file("cam1/a.mov"), dir.file("cam2/b.mov")}, system),
            dir.path().string());
  EXPECT_EQ(resolve_output_dir(song, {}, system), dir.path().string());

  // The desktop as xdg-user-dir reports it, from the user's dirs file.
  test::TempDir config;
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before xdg-user-dir reads it.
  std::ofstream(config.file("user-dirs.dirs")) << "XDG_DESKTOP_DIR=\"" << dir.file("Schreibtisch") << "\"\n";
  const char* saved = ::getenv("XDG_CONFIG_HOME");
  // The value is copied because setenv may invalidate the pointer from getenv; afterwards saved
  // only tells whether the variable was set.
  const std::string saved_value = saved ? saved : "";
  ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
  const Strings desktops = detail::desktop_candidates(system);
  // The environment is restored before the first ASSERT below, which could leave the test early
  // and let the changed variable reach later tests.
  if (saved) {
    ::setenv("XDG_CONFIG_HOME", saved_value.c_str(), 1);
  } else {
    ::unsetenv("XDG_CONFIG_HOME");
  }
  ASSERT_FALSE(desktops.empty());
  EXPECT_EQ(desktops.back(), (fs::path(system.home_dir()) / "Desktop").string());
  // Without a working xdg-user-dir the list holds just the home Desktop, so one entry is accepted
  // and the reported folder is checked only when there are two.
  if (desktops.size() == 2) {
    EXPECT_EQ(desktops.front(), dir.file("Schreibtisch"));
  }

  if (::geteuid() != 0) {  // root may write anywhere
    fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_NE(resolve_output_dir(song, {}, system), dir.path().string());
    fs::permissions(dir.path(), fs::perms::owner_all);
  }
}

}  // namespace
}  // namespace kestrun
