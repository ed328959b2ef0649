/*
 * Checks that folder paths are replaced in text by short markers, one for listed folders and one
 * for home folders. The first tests call the replacing functions directly; the fixture's tests go
 * through the remembered list, which hide_folders_of fills, hidden_folders returns and
 * without_private_paths applies. That list outlives a test, so it is emptied before and after
 * those that use it.
 */
#include "app/core/private_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace kestrun {
namespace {

namespace fs = std::filesystem;

TEST(PrivatePaths, FoldersAreHiddenOnlyWhereTheyStandAsWholePaths) {
  // The second folder lies inside the first and is listed after it. The longer match has to win,
  // or the first case would keep /audio after the marker.
  const std::vector<std::string> folders = {"/media/card/Matrimonio Rossi",
                                            "/media/card/Matrimonio Rossi/audio", "/srv/a"};
  const struct {
    std::string text;
    std::string hidden;
  } cases[] = {
      {"the song \"/media/card/Matrimonio Rossi/audio/song.mp3\" cannot be decoded",
       "the song \"<folder>/song.mp3\" cannot be decoded"},
      {"clip /media/card/Matrimonio Rossi/b.mov: no video", "clip <folder>/b.mov: no video"},
      {"in /media/card/Matrimonio Rossi.", "in <folder>."},
      {"(/srv/a) and '/srv/a' and /srv/a", "(<folder>) and '<folder>' and <folder>"},
      {"file:///srv/a/x.mov", "file://<folder>/x.mov"},
      {"C:\\x and /srv/a\\y.mov", "C:\\x and <folder>\\y.mov"},
      // More of a name: another folder, left as it is.
      {"/srv/ab/x.mov and /srv/a.old/y and /srv/a-2", "/srv/ab/x.mov and /srv/a.old/y and /srv/a-2"},
      {"/media/card/Matrimonio Rossini/x", "/media/card/Matrimonio Rossini/x"},
      {"nothing private", "nothing private"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(without_folders(c.text, folders), c.hidden) << c.text;
  // With no folders to look for, the text comes back as it was.
  EXPECT_EQ(without_folders("/srv/a/x", {}), "/srv/a/x");
  EXPECT_EQ(without_folders("/srv/a/x", {""}), "/srv/a/x");
}

TEST(PrivatePaths, HomeFoldersBecomeUser) {
  // The user's name goes with the home folder and the rest of the path stays, so Music/a.wav can
  // still be read.
  EXPECT_EQ(without_home_folders("at /home/anna/Music/a.wav and /Users/Me/x"),
            "at <user>/Music/a.wav and <user>/x");
  EXPECT_EQ(without_home_folders("C:\\Users\\me\\x.txt"), "<user>\\x.txt");
  // The macOS temporary folder counts as a home folder down to its second level below folders;
  // only T/f is kept.
  EXPECT_EQ(without_home_folders("/private/var/folders/xy/abc123/T/f"), "<user>/T/f");
}

class RememberedFolders : public ::testing::Test {
 protected:
  void SetUp() override { forget_hidden_folders(); }
  void TearDown() override { forget_hidden_folders(); }
};

TEST_F(RememberedFolders, TheFolderOfEachFileOrTheFolderItself) {
  test::TempDir dir;
  const fs::path shoot = dir.path() / "Matrimonio Rossi";
  fs::create_directories(shoot / "clips");
  // The song gives its parent folder, clips exists as a folder and gives itself, and a.mp4 gives
  // clips again, which is not listed twice. The file at the root adds nothing. Two folders remain,
  // with clips first although its parent was given first.
  hide_folders_of({(shoot / "song.mp3").string(), (shoot / "clips").string(),
                   (shoot / "clips" / "a.mp4").string(), "/song-at-the-root.mp3", ""});
  EXPECT_EQ(hidden_folders(), (std::vector<std::string>{(shoot / "clips").string(), shoot.string()}));

  // A relative path counts from the current folder; folders stay for the run.
  const fs::path cwd = fs::current_path();
  // The current folder belongs to the whole process, so it is changed only around this call. The
  // path must be made absolute during the call, because the check below runs after the old folder
  // is back.
  fs::current_path(dir.path());
  hide_folders_of({"Sposi/b.mov"});
  fs::current_path(cwd);
  EXPECT_EQ(hidden_folders().size(), 3U);
  EXPECT_EQ(hidden_folders().back(), (dir.path() / "Sposi").string());
  hide_folders_of({(shoot / "song.mp3").string()});
  EXPECT_EQ(hidden_folders().size(), 3U);
}

TEST_F(RememberedFolders, ClientFoldersGoBeforeTheHomeFolder) {
  // This folder lies inside a home folder. Were the home folder replaced first, the listed path
  // would no longer match and Matrimonio Rossi would stay in the text.
  hide_folders_of({"/home/anna/Matrimonio Rossi/song.mp3"});
  EXPECT_EQ(without_private_paths("\"/home/anna/Matrimonio Rossi/song.mp3\" and /home/anna/other/x"),
            "\"<folder>/song.mp3\" and <user>/other/x");
}

}  // namespace
}  // namespace kestrun
