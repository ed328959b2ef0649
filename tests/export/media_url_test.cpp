/*
 * Checks how a media path becomes a file URL that the editor and OpenTimelineIO can follow. A path
 * that is not ASCII first gets an ASCII alias, a hard link placed beside the media, else in the
 * user's alias folder, else in the temporary folder; the URL is then built from that alias. The
 * alias tests work on real files in temporary folders, so they can compare link counts and
 * contents. Expected alias names are put together here from the ASCII stem, hash8 of the path and
 * the extension.
 */
#include "export/media_url.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <vector>

#include "app/core/text_format.h"
#include "export/otio_library.h"
#include "export/otio_writer.h"

namespace kestrun {
namespace {

namespace fs = std::filesystem;

// Accents are dropped and blanks inside the name are kept, while characters such as "," "+" and
// "#" become "_": "Café, día" gives "Cafe_ dia". Letters with no ASCII form vanish, and if nothing
// is left the stem is "clip", so the result is never empty in these cases.
TEST(AsciiStem, Transliteration) {
  const struct {
    std::string stem;
    std::string ascii;
  } cases[] = {
      {"été", "ete"},           {"Café, día", "Cafe_ dia"},
      {"Видео", "clip"},        {"", "clip"},
      {"  Ölfeld  ", "Olfeld"}, {"ﬁlm №1", "film No1"},  // compatibility forms decompose
      {"take+2#b", "take_2_b"}, {"(1) - take.v2_x", "(1) - take.v2_x"},
      {"中文 clip", "clip"},  // the blank left over is trimmed
  };
  for (const auto& c : cases) EXPECT_EQ(detail::ascii_stem(c.stem), c.ascii) << c.stem;
}

// Hashes the text of the path, not the content of the file, so clips with the same stem in
// different folders get different alias names. The path must be spelled exactly as the code under
// test sees it.
std::string hash8(const std::string& path) { return md5_hex(path).substr(0, 8); }

// Creates missing parent folders first, so tests can name a clip in a folder that does not exist
// yet.
void touch(const std::string& path, const std::string& content = "media") {
  fs::create_directories(fs::path(path).parent_path());
  test::write_bytes(path, content);
}

// The alias folders of a test: the user's in `user` (as the job names it
// below the data folder), the temporary folder `temp`.
AliasFolders folders_in(const test::TempDir& user, const test::TempDir& temp) {
  // Neither alias folder is created here, so its existence afterwards tells whether the code under
  // test used it.
  return {user.path() / "KestrunFree" / "media_links", temp.path()};
}

// Only the temporary folder, as when the user's cannot be used.
AliasFolders temp_only(const test::TempDir& temp) { return {{}, temp.path()}; }

// XDG_DATA_HOME counts only on Linux and only as an absolute path; a relative or empty value falls
// back to ~/.local/share. Windows without LOCALAPPDATA puts the folder directly below the home
// folder.
TEST(UserAliasDir, FollowsEachSystemsDataFolder) {
  const struct {
    Platform platform;
    std::map<std::string, std::string> env;
    std::string folder;
  } cases[] = {
      {Platform::Linux, {}, "/home/me/.local/share/KestrunFree/media_links"},
      {Platform::Linux, {{"XDG_DATA_HOME", "/data/me"}}, "/data/me/KestrunFree/media_links"},
      {Platform::Linux,
       {{"XDG_DATA_HOME", "relative/data"}},
       "/home/me/.local/share/KestrunFree/media_links"},
      {Platform::Linux, {{"XDG_DATA_HOME", ""}}, "/home/me/.local/share/KestrunFree/media_links"},
      {Platform::MacOS,
       {{"XDG_DATA_HOME", "/data/me"}},
       "/home/me/Library/Application Support/KestrunFree/media_links"},
      {Platform::Windows,
       {{"LOCALAPPDATA", "C:\\Users\\me\\AppData\\Local"}},
       "C:\\Users\\me\\AppData\\Local/KestrunFree/media_links"},
      {Platform::Windows, {}, "/home/me/KestrunFree/media_links"},
  };
  for (const auto& c : cases) {
    SystemAccess system;
    system.platform = c.platform;
    system.home_dir = [] { return std::string("/home/me"); };
    system.env = [&c](const std::string& name) -> std::optional<std::string> {
      const auto found = c.env.find(name);
      if (found == c.env.end()) return std::nullopt;
      return found->second;
    };
    // Both sides pass through fs::path, so the separator of the host makes no difference. On a
    // POSIX host the backslashes in the Windows row are ordinary characters and have to come
    // through unchanged.
    EXPECT_EQ(user_alias_dir(system).generic_string(), fs::path(c.folder).generic_string()) << c.folder;
  }
}

TEST(AsciiMediaAlias, AsciiPathNeedsNoAlias) {
  test::TempDir dir, temp;
  const std::string clip = dir.file("plain clip.mov");
  touch(clip);
  EXPECT_EQ(ascii_media_alias(clip, temp_only(temp)), clip);
  // An ASCII path must leave no trace on the disk, not even an empty link folder.
  EXPECT_FALSE(fs::exists(dir.path() / ".ks_links"));
  // A relative path comes back absolute.
  const fs::path cwd = fs::current_path();
  // The working folder belongs to the whole process, so it is put back below. A failed EXPECT does
  // not end the test, so that line is still reached.
  fs::current_path(dir.path());
  EXPECT_EQ(ascii_media_alias("./plain clip.mov", temp_only(temp)), clip);
  fs::current_path(cwd);
}

TEST(AsciiMediaAlias, NonAsciiFolderUsesTheUsersAliasFolder) {
  test::TempDir dir, user, temp;
  // The folder name itself is not ASCII, so a link beside the clip would still have a path that is
  // not ASCII.
  const std::string clip = (dir.path() / "Vidéos" / "été.mov").string();
  touch(clip);
  std::vector<std::string> lines;
  const LogSink log = [&lines](const std::string& line) { lines.push_back(line); };
  const std::string alias = ascii_media_alias(clip, folders_in(user, temp), log);
  const fs::path user_links = user.path() / "KestrunFree" / "media_links";
  EXPECT_EQ(alias, (user_links / ("ete_" + hash8(clip) + ".mov")).string());
  EXPECT_TRUE(fs::equivalent(alias, clip));
  // The count of 2 is the clip plus its alias. A symbolic link would also pass the equivalent()
  // check but would leave the count at 1.
  EXPECT_EQ(fs::hard_link_count(clip), 2U);
  EXPECT_FALSE(fs::exists(temp.path() / "ks_media_links"));
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_EQ(lines[0], "ASCII alias for Resolve: " + alias + " (for " + clip + ")");
  // A later export reuses it, and has nothing new to say.
  EXPECT_EQ(ascii_media_alias(clip, folders_in(user, temp), log), alias);
  // Still 2: the second call found the existing link and made no other.
  EXPECT_EQ(fs::hard_link_count(clip), 2U);
  EXPECT_EQ(lines.size(), 1U);
}

TEST(AsciiMediaAlias, FolderThatCannotHoldAliasesUsesTheUsersAliasFolder) {
  // As on a read-only card: ".ks_links" cannot be made beside the clip.
  test::TempDir dir, user, temp;
  const std::string clip = dir.file("été.mov");
  touch(clip);
  // A plain file under that name blocks the creation of the folder even when the tests run as
  // root, whom a missing write permission would not stop.
  touch(dir.file(".ks_links"), "not a folder");
  const std::string alias = ascii_media_alias(clip, folders_in(user, temp));
  EXPECT_EQ(fs::path(alias).parent_path(), user.path() / "KestrunFree" / "media_links");
  EXPECT_TRUE(fs::equivalent(alias, clip));
  // The file in the way must be neither replaced nor changed.
  EXPECT_EQ(test::read_bytes(dir.file(".ks_links")), "not a folder");
}

TEST(AsciiMediaAlias, TemporaryFolderOnlyAsALastResortWithAWarning) {
  // No user folder, or one whose own path is not ASCII.
  for (const bool with_user_folder : {false, true}) {
    test::TempDir dir, temp;
    const std::string clip = (dir.path() / "Vidéos" / "été.mov").string();
    touch(clip);
    // "Dati di José" would put a letter that is not ASCII into the alias path, so this folder must
    // be passed over just as if none were given.
    const AliasFolders folders = with_user_folder
                                     ? AliasFolders{dir.path() / "Dati di José" / "media_links", temp.path()}
                                     : temp_only(temp);
    std::vector<std::string> lines;
    const std::string alias =
        ascii_media_alias(clip, folders, [&lines](const std::string& line) { lines.push_back(line); });
    EXPECT_EQ(alias, (temp.path() / "ks_media_links" / ("ete_" + hash8(clip) + ".mov")).string());
    EXPECT_TRUE(fs::equivalent(alias, clip));
    // One line only: the warning takes the place of the usual message.
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines[0],
              "⚠ ASCII alias for Resolve in the temporary folder, which the system empties at start-up: " +
                  alias + " (for " + clip + ")");
  }
}

TEST(AsciiMediaAlias, AsciiFolderKeepsTheAliasBesideTheMedia) {
  test::TempDir dir, user, temp;
  // Nothing of this stem survives in ASCII, so the alias is called "clip_" plus the hash, and the
  // hash alone tells such clips apart.
  const std::string clip = dir.file("Видео.mp4");
  touch(clip);
  const std::string alias = ascii_media_alias(clip, folders_in(user, temp));
  EXPECT_EQ(alias, (dir.path() / ".ks_links" / ("clip_" + hash8(clip) + ".mp4")).string());
  EXPECT_TRUE(fs::equivalent(alias, clip));
  // The user's folder is on offer but must stay untouched while the link beside the media works.
  EXPECT_FALSE(fs::exists(user.path() / "KestrunFree"));
}

TEST(AsciiMediaAlias, AliasOfAReplacedFileIsNotReused) {
  test::TempDir dir, temp;
  const std::string clip = dir.file("été.mov");
  touch(clip, "first take");
  const std::string first = ascii_media_alias(clip, temp_only(temp));
  // The rest of the test depends on a link existing beside the clip, so it stops here if the alias
  // went elsewhere.
  ASSERT_EQ(fs::path(first).parent_path(), dir.path() / ".ks_links");
  // The clip is rendered again under the same name: the old hard link still
  // holds the first take.
  fs::remove(clip);
  // Because the old name was removed, this creates a new file. Writing into the old one would
  // change the first alias as well, since a hard link shares its content.
  touch(clip, "second take");
  const std::string second = ascii_media_alias(clip, temp_only(temp));
  // Two checks are needed: a new name alone could still lead to the first take.
  EXPECT_NE(second, first);
  EXPECT_EQ(test::read_bytes(second), "second take");
}

TEST(AsciiMediaAlias, WithoutAnyAliasFolderTheAbsolutePath) {
  test::TempDir dir, temp;
  const std::string clip = (dir.path() / "Vidéos" / "été.mov").string();
  touch(clip);
  // A plain file used as a parent folder makes both alias folders impossible to create, and the
  // accent in "Vidéos" rules out a link beside the clip. The call then gives back the path as it
  // is instead of throwing.
  const fs::path not_a_folder = temp.path() / "file";
  touch(not_a_folder.string());
  EXPECT_EQ(ascii_media_alias(clip, {not_a_folder / "links", not_a_folder}), clip);
}

TEST(FileUrl, Forms) {
  test::TempDir temp;
  const struct {
    std::string path;
    std::string url;
  } cases[] = {
      {"/Users/me/a#b.mov", "file:///Users/me/a%23b.mov"},
      {"/Users/me/100% live.mov", "file:///Users/me/100%25 live.mov"},
      {"/Users/me/a%23b.mov", "file:///Users/me/a%2523b.mov"},
      {"/media/clip 1 (final)&[x].mp4", "file:///media/clip 1 (final)&[x].mp4"},
      {"C:\\media\\clip 1.mp4", "file:///C:/media/clip 1.mp4"},
      {"D:/shoot/a#1.mov", "file:///D:/shoot/a%231.mov"},
      {"/media/why?.mov", "file:///media/why%3F.mov"},
      {"/media/tab\there.mov", "file:///media/tab%09here.mov"},
  };
  // The paths are ASCII and need not exist: the URL is formed from the text alone.
  for (const auto& c : cases) EXPECT_EQ(to_file_url(c.path, temp_only(temp)), c.url) << c.path;
}

// The library's own URL reader gives back the file's path for every name. (A
// name that itself holds an escape such as "%23" is left out: that reader
// decodes twice, so it cannot give such a name back from any URL.)
TEST(FileUrl, OpenTimelineIoResolvesEveryNameToItsFile) {
  test::TempDir dir, temp;
  const std::vector<std::string> names = {"why?.mov",      "a#b.mov",       "100% live.mov",
                                          "x;y=z&w+v.mov", "[ok] {x}.mov",  "quote\"'.mov",
                                          "tab\there.mov", "a?b#c%d e.mov", "semi;colon.mov"};
  std::vector<std::string> paths;
  std::vector<EditEntry> entries;
  for (const auto& name : names) {
    paths.push_back(dir.file(name));
    touch(paths.back());
    entries.push_back({paths.back(), 0, 10, 25.0, 10});
  }
  const std::string song = dir.file("song?#.wav");
  touch(song);
  MediaProbe probe;
  // The files hold only the word "media", so the timecode and video details come from fixed
  // answers instead of being read from them.
  probe.clip_timecode = [](const std::string&) { return std::nullopt; };
  probe.video_info = [](const std::string&) { return VideoInfo{1.0, 25.0, 25}; };
  probe.alias_folders = temp_only(temp);
  const std::string out = dir.file("t.otio");
  generate_otio({song, 1.0, {}, entries, 25.0, {}}, out, probe);
  const auto summary = test::library_readback(out);
  const auto& cuts = summary["tracks"][0]["clips"];
  // Guards the index below; the cuts are expected in the order of the entries.
  ASSERT_EQ(cuts.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(cuts[i]["target_path"], paths[i]) << names[i];
  EXPECT_EQ(summary["tracks"][1]["clips"][0]["target_path"], song);
}

TEST(FileUrl, NonAsciiPathGoesThroughItsAlias) {
  test::TempDir dir, temp;
  const std::string clip = (dir.path() / "Vidéos" / "été #2.mov").string();
  touch(clip);
  // The "#" of the clip has already become "_" in the alias, so the URL holds nothing to escape.
  const std::string alias_name = "ete _2_" + hash8(clip) + ".mov";
  EXPECT_EQ(to_file_url(clip, temp_only(temp)),
            "file://" + (temp.path() / "ks_media_links").string() + "/" + alias_name);
}

}  // namespace
}  // namespace kestrun
