/*
 * Checks how the export picks a file name in a folder that may already hold files.
 * timeline_made_from reads the music path out of an existing .otio and decides whether it is the
 * given song; choose_timeline_path uses that kind of answer to replace a song's own timeline or
 * move on to the next numbered name. The tests write real timelines with generate_otio into
 * temporary folders, then look at the chosen path and at what was left alone.
 */
#include "export/timeline_path.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "app/core/errors.h"
#include "export/otio_writer.h"
#include "support/test_support.h"

namespace kestrun {
namespace {

namespace fs = std::filesystem;

void write_bytes(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// A timeline of `song` as the job writes it (music only), aliases in `dir`.
void write_timeline_of(const std::string& song, const std::string& otio, const test::TempDir& dir) {
  // Only the alias folders are set, which keeps any links inside the test's own folder. With no
  // edit entries there are no clips to probe.
  MediaProbe probe;
  probe.alias_folders = {dir.path() / "user-links", dir.path()};
  generate_otio({song, 1.0, {}, {}, 30.0, {}}, otio, probe);
}

TEST(TimelineMadeFrom, FindsTheSongOfAWrittenTimelineHoweverItsPathIsWritten) {
  const test::TempDir dir;
  // Escaped in the URL, and not ASCII (so the timeline names an alias).
  for (const std::string name : {"song.wav", "100% #1 ?.wav", "Canción.wav"}) {
    const std::string song = dir.file(name);
    write_bytes(song, "music");
    // Same content under another name, so a comparison by bytes would wrongly take it for the
    // song.
    write_bytes(dir.file("copy.wav"), "music");
    const std::string otio = dir.file("kestrun.otio");
    write_timeline_of(song, otio, dir);
    EXPECT_TRUE(timeline_made_from(otio, song)) << name;
    // The extra "./" spells the same file differently, so comparing the path strings would not be
    // enough.
    EXPECT_TRUE(timeline_made_from(otio, dir.file("./") + name)) << name;
    // The same bytes in another file are another song.
    EXPECT_FALSE(timeline_made_from(otio, dir.file("copy.wav"))) << name;
  }
}

TEST(TimelineMadeFrom, OnlyTheMusicOfAnAudioTrackCounts) {
  // The newer clip form keeps several references and names the active one by key; the older form
  // below has a single reference. Both must be read. "%23" decodes to "#", and the slash before a
  // drive letter is dropped.
  const std::string clip = R"({"OTIO_SCHEMA": "Clip.2", "media_references": {"DEFAULT_MEDIA":
      {"OTIO_SCHEMA": "ExternalReference.1", "target_url": "file:///m/a%23b.wav"}},
      "active_media_reference_key": "DEFAULT_MEDIA"})";
  const std::string old_clip =
      R"({"OTIO_SCHEMA": "Clip.1", "media_reference": {"target_url": "file:///C:/m/song.wav"}})";
  const auto timeline = [](const std::string& kind, const std::string& clips) {
    return R"({"OTIO_SCHEMA": "Timeline.1", "tracks": {"children": [{"kind": ")" + kind +
           R"(", "children": [)" + clips + "]}]}}";
  };
  EXPECT_EQ(detail::audio_media_paths(timeline("Audio", clip)), std::vector<std::string>{"/m/a#b.wav"});
  EXPECT_EQ(detail::audio_media_paths(timeline("Audio", old_clip)),
            std::vector<std::string>{"C:/m/song.wav"});
  EXPECT_TRUE(detail::audio_media_paths(timeline("Video", clip)).empty());
  // Text that is no JSON, or JSON of the wrong shape at some level, must give an empty list and
  // not an exception, since any file may sit at the name being checked.
  for (const char* text :
       {"", "the user's notes", "[]", "{\"tracks\": 5}", "{\"tracks\": {\"children\": [7]}}",
        "{\"tracks\": {\"children\": [{\"kind\": \"Audio\", \"children\": [\"x\"]}]}}"}) {
    EXPECT_TRUE(detail::audio_media_paths(text).empty()) << text;
  }
  EXPECT_EQ(detail::path_of_file_url("http://host/song.wav"), std::nullopt);
}

// Both song names share their first 25 characters, so they lead to the same .otio names and
// compete for them. dir must stay the first member, because the initialisers after it call
// dir.file().
struct Folder {
  test::TempDir dir;
  std::string song = dir.file("Wedding of Anna and Marco - last dance.wav");
  std::string other_song = dir.file("Wedding of Anna and Marco - first dance.wav");
  std::string plain = dir.file("kestrun_Wedding of Anna and Marco.otio");
  std::string second = dir.file("kestrun_Wedding of Anna and Marco (2).otio");
  std::string third = dir.file("kestrun_Wedding of Anna and Marco (3).otio");

  Folder() {
    write_bytes(song, "music");
    write_bytes(other_song, "music");
  }
};

TEST(ChooseTimelinePath, ReplacesOnlyATimelineOfTheSameSong) {
  using Name = std::string Folder::*;
  // Paths are given as pointers to members because each case gets its own Folder, whose temporary
  // location is not known when the table is built.
  const struct {
    const char* what;
    std::function<void(const Folder&)> setup;
    Name path;
    bool replaces;
    std::optional<Name> kept;
  } cases[] = {
      {"nothing there", [](const Folder&) {}, &Folder::plain, false, std::nullopt},
      {"this song's timeline", [](const Folder& f) { write_timeline_of(f.song, f.plain, f.dir); },
       &Folder::plain, true, std::nullopt},
      {"another song's timeline", [](const Folder& f) { write_timeline_of(f.other_song, f.plain, f.dir); },
       &Folder::second, false, &Folder::plain},
      {"this song's timeline under the second name",
       [](const Folder& f) {
         write_timeline_of(f.other_song, f.plain, f.dir);
         write_timeline_of(f.song, f.second, f.dir);
       },
       &Folder::second, true, &Folder::plain},
      {"a file that is no timeline, and a link that leads nowhere",
       [](const Folder& f) {
         write_bytes(f.plain, "the user's notes");
         // The link's target does not exist, so a check that follows links would call the name
         // free. It counts as taken, and the choice moves on to the third name.
         fs::create_symlink(f.dir.file("gone.otio"), f.second);
       },
       &Folder::third, false, &Folder::plain},
  };
  for (const auto& c : cases) {
    const Folder f;
    c.setup(f);
    const auto choice = choose_timeline_path(f.dir.path().string(), f.song);
    EXPECT_EQ(choice.path, f.*c.path) << c.what;
    EXPECT_EQ(choice.replaces, c.replaces) << c.what;
    // kept names the plain file whenever that was passed over, even if the second name was too.
    // The expression reads as f .* (*c.kept): first the optional is opened, then the member is
    // looked up.
    EXPECT_EQ(choice.kept, c.kept ? std::optional<std::string>(f.**c.kept) : std::nullopt) << c.what;
  }
}

TEST(ChooseTimelinePath, AnythingButAFileAtANameIsLeftAsItIs) {
  const Folder f;
  write_timeline_of(f.other_song, f.plain, f.dir);
  // Opening a FIFO for reading would normally block until a writer appears, so it has to be
  // recognised by its type. The other song's timeline at the plain name is what leads the search
  // here.
  ASSERT_EQ(::mkfifo(f.second.c_str(), 0600), 0);
  try {
    choose_timeline_path(f.dir.path().string(), f.song);
    // FAIL records the failure and returns without throwing, so the handler below does not swallow
    // it.
    FAIL() << "expected a failure";
  } catch (const KestrunError& error) {
    EXPECT_EQ(std::string(error.what()), "the timeline path \"" + f.second +
                                             "\" is a FIFO (named pipe), not a file; it was left as it is");
  }
  EXPECT_TRUE(fs::is_fifo(f.second));
}

}  // namespace
}  // namespace kestrun
