/*
 * Checks how a given path is sorted into folder, video or other, which clips it stands for, and
 * which names count as songs. The first test builds a small tree in a temporary folder and looks
 * at it through system_folder_access(); the second passes bare names and needs no files.
 */
#include "pipeline/media_inputs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/test_support.h"

namespace kestrun {
namespace {

using Paths = std::vector<std::string>;

TEST(MediaInputs, EachPathStandsForItsClipsByOneRule) {
  test::TempDir dir;
  std::filesystem::create_directories(dir.path() / "shoot" / "nested");
  // One letter is enough content, as the names alone decide. The capital extension, the hidden
  // file and the nested clip each try one edge of the rule.
  for (const char* name : {"shoot/b.MOV", "shoot/a.mp4", "shoot/notes.txt", "shoot/.hidden.txt",
                           "shoot/nested/c.mkv", "loose.m4v", "song.mp3"}) {
    std::ofstream(dir.file(name)) << "x";
  }
  const FolderAccess folders = system_folder_access();
  const struct {
    std::string path;
    ClipInputKind kind;
    Paths clips;
  } cases[] = {
      // A folder gives its own video files, sorted by path, not those of subfolders.
      {dir.file("shoot"), ClipInputKind::folder, {dir.file("shoot/a.mp4"), dir.file("shoot/b.MOV")}},
      {dir.file("loose.m4v"), ClipInputKind::video, {dir.file("loose.m4v")}},
      {dir.file("song.mp3"), ClipInputKind::other, {}},
      {dir.file("shoot/notes.txt"), ClipInputKind::other, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clip_input_kind(c.path, folders), c.kind) << c.path;
    EXPECT_EQ(clips_of_input(c.path, folders), c.clips) << c.path;
  }
  // Its other files: neither hidden ones nor subfolders.
  EXPECT_EQ(folders.list_others(dir.file("shoot")), Paths{dir.file("shoot/notes.txt")});
}

TEST(MediaInputs, SongFilesByExtensionInAnyCase) {
  for (const char* name : {"/m/a.mp3", "/m/b.WAV", "c.m4a", "d.Aac", "e.flac"})
    EXPECT_TRUE(names_song_file(name));
  // An extension on a folder does not count, nor does a name that is merely "mp3" without a dot.
  for (const char* name : {"/m/a.mp4", "/m.mp3/readme", "mp3"}) EXPECT_FALSE(names_song_file(name)) << name;
}

}  // namespace
}  // namespace kestrun
