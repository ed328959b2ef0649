// Reading drop payloads and the pure rules behind the drop zones.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/drop_rules.h"

namespace kestrun {
namespace {

using Paths = std::vector<std::string>;

// Each row is one raw payload string and the paths it must give. Whole vectors are compared, so a
// missing path, an extra empty one or a changed order fails the row. The rows pin how braces and
// blanks mix: "{/m/a b.mp4}/m/c.mp4" gives two paths although no blank follows the brace.
TEST(ParseDndPaths, Payloads) {
  const struct {
    const char* name;
    std::string payload;
    Paths expected;
  } cases[] = {
      {"one path", "/m/song.mp3", {"/m/song.mp3"}},
      {"blank separated", "/m/a.mp4 /m/b.mp4", {"/m/a.mp4", "/m/b.mp4"}},
      {"braced path keeps its blanks, then a plain path",
       "{/m/my song.mp3} /m/b.wav",
       {"/m/my song.mp3", "/m/b.wav"}},
      {"closing brace ends a path without a blank", "{/m/a b.mp4}/m/c.mp4", {"/m/a b.mp4", "/m/c.mp4"}},
      {"runs of blanks give no empty paths", "  /m/a.mp4   /m/b.mp4 ", {"/m/a.mp4", "/m/b.mp4"}},
      {"empty braces give nothing", "{} /m/a.mp4", {"/m/a.mp4"}},
      {"file prefix removed, percent escapes kept", "file:///m/my%20song.mp3", {"/m/my%20song.mp3"}},
      {"file prefix removed inside braces", "{file:///m/a b.mov}", {"/m/a b.mov"}},
      {"only a leading prefix is removed", "/m/file://x.mp4", {"/m/file://x.mp4"}},
      {"other schemes stay", "http://host/a.mp4", {"http://host/a.mp4"}},
      {"unclosed brace runs to the end", "{/m/a b.mp4", {"/m/a b.mp4"}},
      {"non-ASCII kept", "{/m/canzone d'amore ♥.mp3}", {"/m/canzone d'amore ♥.mp3"}},
      {"empty payload", "", {}},
      {"only blanks", "   ", {}},
  };
  // EXPECT_EQ lets the remaining rows run after a failure, and the row's name is printed with the
  // mismatch.
  for (const auto& c : cases) {
    EXPECT_EQ(parse_dnd_paths(c.payload), c.expected) << c.name;
  }
}

// Paths that arrive as a list are taken whole, so the blank in "my song.mp3" splits nothing. The
// file prefix is still removed and the empty entry is dropped, so three entries become two paths.
TEST(DroppedPaths, ListsSkipTheSplittingButLoseTheFilePrefix) {
  DropPayload list;
  list.paths = {"/m/my song.mp3", "file:///m/b.wav", ""};
  EXPECT_EQ(dropped_paths(list), (Paths{"/m/my song.mp3", "/m/b.wav"}));

  // With the list left empty and the text set, the same call goes by the brace rules of the text
  // payload.
  DropPayload text;
  text.text = "{/m/my song.mp3}";
  EXPECT_EQ(dropped_paths(text), (Paths{"/m/my song.mp3"}));
}

// The first song in payload order wins, not the first by name: B.FLAC comes before a.mp3 here. The
// path comes back in its own spelling, although the extension is matched without regard to case.
TEST(FirstSong, FirstMatchInPayloadOrderAnyCase) {
  EXPECT_EQ(first_song({"/m/notes.txt", "/m/B.FLAC", "/m/a.mp3"}), "/m/B.FLAC");
  EXPECT_EQ(first_song({"/m/a.aac"}), "/m/a.aac");
  EXPECT_EQ(first_song({"/m/a.m4a"}), "/m/a.m4a");
  EXPECT_EQ(first_song({"/m/notes.txt", "/m/clip.mp4"}), std::nullopt);
  // A file called just "mp3" has no dot and so no extension, which makes it no song.
  EXPECT_EQ(first_song({"/m/mp3"}), std::nullopt);
}

// Up to three names are spelled out, and the rest are counted: five files give three names "and 2
// more". A folder such as "shoot" is named like a file.
TEST(NotASongText, NamesTheFilesAndTheKindsTaken) {
  const std::string kinds = " (the music takes MP3, WAV, M4A, AAC or FLAC files)";
  EXPECT_EQ(not_a_song_text({"/m/notes.txt"}), "Not a song, left out: notes.txt" + kinds);
  EXPECT_EQ(not_a_song_text({"/m/a.mp4", "/m/shoot"}), "Not a song, left out: a.mp4, shoot" + kinds);
  EXPECT_EQ(not_a_song_text({"/m/1.txt", "/m/2.txt", "/m/3.txt", "/m/4.txt", "/m/5.txt"}),
            "Not a song, left out: 1.txt, 2.txt, 3.txt and 2 more" + kinds);
}

// The files beside the chosen clips that are not clips come along, to be
// shown as left out; they never become clips.
TEST(ChooseClips, TheFilesThatAreNotClipsComeAlongApart) {
  // Fake folder access, so no file has to exist. The functions are filled in by position: is this
  // path a folder, its videos, its other files. Swapping the last two would still compile, as both
  // take a folder and return paths.
  const FolderAccess folders{
      [](const std::string& path) { return path == "/m/shoot" || path == "/m/other"; },
      [](const std::string& folder) {
        return Paths{folder + "/a.mp4", folder + "/b.mov"};
      },
      [](const std::string& folder) { return Paths{folder + "/notes.txt"}; },
  };
  // In the folder row /m/shoot wins over /m/other because it was dropped first. The loose files
  // beside it appear neither among the clips nor among the others.
  const struct {
    const char* name;
    Paths dropped;
    ClipsChoice::Kind kind;
    Paths files;
    Paths others;
  } cases[] = {
      {"a folder: its other files",
       {"/m/z.txt", "/m/shoot", "/m/other", "/m/c.mp4"},
       ClipsChoice::Kind::folder,
       {"/m/shoot/a.mp4", "/m/shoot/b.mov"},
       {"/m/shoot/notes.txt"}},
      {"loose files: the other dropped files, sorted",
       {"/m/z.txt", "/m/c.mp4", "/m/song.mp3"},
       ClipsChoice::Kind::videos,
       {"/m/c.mp4"},
       {"/m/song.mp3", "/m/z.txt"}},
      {"no clip at all: nothing", {"/m/z.txt"}, ClipsChoice::Kind::none, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ClipsChoice choice = choose_clips(c.dropped, folders);
    EXPECT_EQ(choice.kind, c.kind);
    EXPECT_EQ(choice.files, c.files);
    EXPECT_EQ(choice.others, c.others);
  }
  // The shared access object is const, so a copy loses its third function. An empty std::function
  // throws when called, so folder_choice has to test for it and return no others.
  FolderAccess without_others = folders;
  without_others.list_others = nullptr;
  EXPECT_TRUE(folder_choice("/m/shoot", without_others).others.empty());
}

// Just the last part of the path is shown. The word "clip" stays the same for 1 and for 12.
TEST(StatusTexts, NameWithoutFolders) {
  EXPECT_EQ(song_status_text("/m/music/Party Mix.mp3"), "📀 Party Mix.mp3");
  EXPECT_EQ(folder_status_text("/m/shoot", 12), "📁 shoot — 12 clip");
  EXPECT_EQ(videos_status_text(1), "🎬 1 clip");
}

}  // namespace
}  // namespace kestrun
