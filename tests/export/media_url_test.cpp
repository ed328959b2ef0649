#include "export/media_url.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/core/text_format.h"
#include "export/otio_library.h"

namespace kestrun {
namespace {

namespace fs = std::filesystem;

TEST(AsciiStem, Transliteration) {
  const struct {
    std::string stem;
    std::string ascii;
  } cases[] = {
      {"été", "ete"},
      {"Café, día", "Cafe_ dia"},
      {"Видео", "clip"},
      {"", "clip"},
      {"  Ölfeld  ", "Olfeld"},
      {"ﬁlm №1", "film No1"},  // compatibility forms decompose
      {"take+2#b", "take_2_b"},
      {"(1) - take.v2_x", "(1) - take.v2_x"},
      {"中文 clip", "clip"},  // the blank left over is trimmed
  };
  for (const auto& c : cases) EXPECT_EQ(detail::ascii_stem(c.stem), c.ascii) << c.stem;
}

std::string hash8(const std::string& path) { return md5_hex(path).substr(0, 8); }

void touch(const std::string& path, const std::string& content = "media") {
  fs::create_directories(fs::path(path).parent_path());
  test::write_bytes(path, content);
}

TEST(AsciiMediaAlias, AsciiPathNeedsNoAlias) {
  test::TempDir dir, temp;
  const std::string clip = dir.file("plain clip.mov");
  touch(clip);
  EXPECT_EQ(ascii_media_alias(clip, temp.path()), clip);
  EXPECT_FALSE(fs::exists(dir.path() / ".ks_links"));
  // A relative path comes back absolute.
  const fs::path cwd = fs::current_path();
  fs::current_path(dir.path());
  EXPECT_EQ(ascii_media_alias("./plain clip.mov", temp.path()), clip);
  fs::current_path(cwd);
}

TEST(AsciiMediaAlias, NonAsciiFolderUsesTheTemporaryFolder) {
  test::TempDir dir, temp;
  const std::string clip = (dir.path() / "Vidéos" / "été.mov").string();
  touch(clip);
  const std::string alias = ascii_media_alias(clip, temp.path());
  EXPECT_EQ(alias, (temp.path() / "ks_media_links" / ("ete_" + hash8(clip) + ".mov")).string());
  EXPECT_TRUE(fs::equivalent(alias, clip));
  EXPECT_EQ(fs::hard_link_count(clip), 2U);
  // A later export reuses it.
  EXPECT_EQ(ascii_media_alias(clip, temp.path()), alias);
  EXPECT_EQ(fs::hard_link_count(clip), 2U);
}

TEST(AsciiMediaAlias, AsciiFolderKeepsTheAliasBesideTheMedia) {
  test::TempDir dir, temp;
  const std::string clip = dir.file("Видео.mp4");
  touch(clip);
  const std::string alias = ascii_media_alias(clip, temp.path());
  EXPECT_EQ(alias, (dir.path() / ".ks_links" / ("clip_" + hash8(clip) + ".mp4")).string());
  EXPECT_TRUE(fs::equivalent(alias, clip));
}

TEST(AsciiMediaAlias, AliasOfAReplacedFileIsNotReused) {
  test::TempDir dir, temp;
  const std::string clip = dir.file("été.mov");
  touch(clip, "first take");
  const std::string first = ascii_media_alias(clip, temp.path());
  ASSERT_EQ(fs::path(first).parent_path(), dir.path() / ".ks_links");
  // The clip is rendered again under the same name: the old hard link still
  // holds the first take.
  fs::remove(clip);
  touch(clip, "second take");
  const std::string second = ascii_media_alias(clip, temp.path());
  EXPECT_NE(second, first);
  EXPECT_EQ(test::read_bytes(second), "second take");
}

TEST(AsciiMediaAlias, WithoutAnyAliasFolderTheAbsolutePath) {
  test::TempDir dir, temp;
  const std::string clip = (dir.path() / "Vidéos" / "été.mov").string();
  touch(clip);
  const fs::path not_a_folder = temp.path() / "file";
  touch(not_a_folder.string());
  EXPECT_EQ(ascii_media_alias(clip, not_a_folder), clip);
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
  };
  for (const auto& c : cases) EXPECT_EQ(to_file_url(c.path, temp.path()), c.url) << c.path;
}

TEST(FileUrl, NonAsciiPathGoesThroughItsAlias) {
  test::TempDir dir, temp;
  const std::string clip = (dir.path() / "Vidéos" / "été #2.mov").string();
  touch(clip);
  const std::string alias_name = "ete _2_" + hash8(clip) + ".mov";
  EXPECT_EQ(to_file_url(clip, temp.path()),
            "file://" + (temp.path() / "ks_media_links").string() + "/" + alias_name);
}

}  // namespace
}  // namespace kestrun
