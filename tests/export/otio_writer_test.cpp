/*
 * Checks how edit entries, markers and a song become a timeline, and how that timeline reaches the
 * disk. The cut and music tests feed build_timeline and music_clip from FakeProbe, which answers
 * from a map and counts its calls, so exact frame numbers can be expected without media files. The
 * file tests go through generate_otio: one uses real media and compares the output with the
 * library's, the others start from an existing output file that must be either replaced or left
 * untouched. FileSizeLimit makes a write fail for the last of them.
 */
#include "export/otio_writer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <stdexcept>

#include "app/core/errors.h"
#include "export/otio_library.h"

namespace kestrun {
namespace {

namespace fs = std::filesystem;

// What a fake probe knows about one file; a missing total makes the stream
// probe fail.
struct FakeFile {
  std::optional<std::string> timecode;
  std::optional<long long> total;
};

// The lambdas made by probe() hold a pointer to this object, so it must outlive the MediaProbe and
// must not be moved while that is in use. The counters are filled during the call under test and
// read after it returns.
struct FakeProbe {
  std::map<std::string, FakeFile> files;
  std::map<std::string, int> timecode_calls;
  std::map<std::string, int> info_calls;
  std::map<std::string, double> rate_seen;

  MediaProbe probe() {
    MediaProbe p;
    p.clip_timecode = [this](const std::string& path) {
      ++timecode_calls[path];
      // Indexing the map adds an empty FakeFile for an unknown path, which then has no timecode
      // and fails the stream probe.
      return files[path].timecode;
    };
    p.video_info = [this](const std::string& path) {
      ++info_calls[path];
      const auto total = files[path].total;
      if (!total) throw std::runtime_error("probe failed");
      VideoInfo info;
      info.total_frames = *total;
      return info;
    };
    p.alias_folders = {{}, fs::temp_directory_path()};
    return p;
  }
};

struct CutCase {
  const char* name;
  FakeFile file;
  EditEntry entry;  // path is filled in
  double timeline_fps;
  otio::TimeRange available;
  otio::TimeRange source;
};

otio::TimeRange time_range(double start, double duration, double rate) {
  return {{start, rate}, {duration, rate}};
}

// Starts and rates must match exactly. Durations may be fractions that come out of a rate
// conversion, so they are compared with the few units of rounding that EXPECT_DOUBLE_EQ allows.
void expect_range(const otio::TimeRange& actual, const otio::TimeRange& expected, const char* what) {
  EXPECT_EQ(actual.start_time.value, expected.start_time.value) << what;
  EXPECT_EQ(actual.start_time.rate, expected.start_time.rate) << what;
  EXPECT_DOUBLE_EQ(actual.duration.value, expected.duration.value) << what;
  EXPECT_EQ(actual.duration.rate, expected.duration.rate) << what;
}

TEST(OtioWriterCuts, AvailableAndSourceRanges) {
  // An entry lists path, first source frame, end frame, clip rate and length in timeline frames.
  // The source length comes from the timeline length: 12 frames at 30 last 0.4 s, which is 9.5904
  // frames at 23.976, although the entry spans 10. A cut that runs past the end moves back to a
  // whole frame: 100 - 5.5 = 94.5 gives 94. Without a usable frame total, the file is taken to end
  // one frame after the entry's end, 22 + 1 = 23. A timecode of one hour at 25 shifts both ranges
  // by 90000.
  const CutCase cases[] = {
      {"inside the file",
       {std::nullopt, 100},
       {"", 20, 32, 25.0, 12},
       25.0,
       time_range(0, 100, 25),
       time_range(20, 12, 25)},
      // 11 timeline frames at 50 are 5.5 frames at 25; 95 + 5.5 runs past 100.
      {"runs past the end",
       {std::nullopt, 100},
       {"", 95, 101, 25.0, 11},
       50.0,
       time_range(0, 100, 25),
       time_range(94, 5.5, 25)},
      {"ends exactly at the end",
       {std::nullopt, 100},
       {"", 88, 100, 25.0, 12},
       25.0,
       time_range(0, 100, 25),
       time_range(88, 12, 25)},
      {"longer than the file",
       {std::nullopt, 100},
       {"", 10, 160, 25.0, 150},
       25.0,
       time_range(0, 100, 25),
       time_range(0, 100, 25)},
      {"timeline 30, clip 23.976",
       {std::nullopt, 1000},
       {"", 5, 15, 23.976, 12},
       30.0,
       time_range(0, 1000, 23.976),
       time_range(5, 9.5904, 23.976)},
      {"embedded timecode",
       {"01:00:00:00", 500},
       {"", 40, 52, 25.0, 12},
       25.0,
       time_range(90000, 500, 25),
       time_range(90040, 12, 25)},
      {"unprobeable file",
       {std::nullopt, std::nullopt},
       {"", 10, 22, 25.0, 12},
       25.0,
       time_range(0, 23, 25),
       time_range(10, 12, 25)},
      {"file without frames",
       {std::nullopt, 0},
       {"", 10, 22, 25.0, 12},
       25.0,
       time_range(0, 23, 25),
       time_range(10, 12, 25)},
      {"no clip rate: the timeline's",
       {std::nullopt, 100},
       {"", 3, 9, 0.0, 6},
       30.0,
       time_range(0, 100, 30),
       time_range(3, 6, 30)},
      {"no timeline length: the source frames",
       {std::nullopt, 100},
       {"", 3, 9, 30.0, 0},
       30.0,
       time_range(0, 100, 30),
       time_range(3, 6, 30)},
  };
  for (const auto& c : cases) {
    FakeProbe fake;
    fake.files["/m/a.mov"] = c.file;
    EditEntry entry = c.entry;
    entry.path = "/m/a.mov";
    const otio::Timeline timeline =
        build_timeline({"/m/song.mp3", 10.0, {}, {entry}, c.timeline_fps, {}}, fake.probe());
    // Track 0 holds the cuts. at() throws when a track or clip is missing, so the test fails
    // instead of reading out of bounds.
    const otio::Clip& clip = timeline.tracks.at(0).children.at(0);
    expect_range(*clip.media_reference->available_range, c.available, c.name);
    expect_range(*clip.source_range, c.source, c.name);
  }
}

TEST(OtioWriterCuts, EachFileProbedOnceAtItsFirstEntrysRate) {
  FakeProbe fake;
  fake.files["/m/a.mov"] = {"00:00:01:00", 1000};
  fake.files["/m/b.mov"] = {"00:00:01:00", 1000};
  // The second pair swaps the rates, so using each entry's own rate for the timecode would give 50
  // for the third cut and 25 for the fourth, the reverse of what is expected below.
  const std::vector<EditEntry> entries = {{"/m/a.mov", 0, 10, 25.0, 10},
                                          {"/m/b.mov", 0, 10, 50.0, 10},
                                          {"/m/a.mov", 10, 20, 50.0, 10},
                                          {"/m/b.mov", 10, 20, 25.0, 10}};
  const otio::Timeline timeline = build_timeline({"/m/song.mp3", 10.0, {}, entries, 25.0, {}}, fake.probe());
  EXPECT_EQ(fake.timecode_calls, (std::map<std::string, int>{{"/m/a.mov", 1}, {"/m/b.mov", 1}}));
  EXPECT_EQ(fake.info_calls, (std::map<std::string, int>{{"/m/a.mov", 1}, {"/m/b.mov", 1}}));
  const auto& cuts = timeline.tracks.at(0).children;
  // A wrong count must stop the test here, because the fixed indexes below would run past the end.
  ASSERT_EQ(cuts.size(), 4U);
  // One second of timecode is 25 frames for a.mov (first read at 25) and 50
  // for b.mov (first read at 50), whatever the later entries' rates.
  EXPECT_EQ(cuts[2].media_reference->available_range->start_time.value, 25.0);
  EXPECT_EQ(cuts[3].media_reference->available_range->start_time.value, 50.0);
  for (std::size_t i = 0; i < cuts.size(); ++i) EXPECT_EQ(cuts[i].name, "Cut " + std::to_string(i));
}

TEST(OtioWriterMusic, DurationIsRoundedHalfToEven) {
  // 0.5 s at 25 is 12.5 frames and goes down to the even 12, while 0.5625 s at 24 is 13.5 and goes
  // up to 14. Rounding halves away from zero would give 13 for the first. 10 s at 29.97 is 299.7,
  // an ordinary round up to 300.
  const struct {
    double duration_s;
    double fps;
    double frames;
  } cases[] = {{0.5, 25.0, 12.0}, {0.5625, 24.0, 14.0}, {10.0, 29.97, 300.0}, {0.0, 30.0, 0.0}};
  for (const auto& c : cases) {
    FakeProbe fake;
    const otio::Clip music = music_clip("/m/song.mp3", c.duration_s, {}, c.fps, fake.probe());
    EXPECT_EQ(music.name, "Music");
    expect_range(*music.source_range, time_range(0, c.frames, c.fps), "source");
    expect_range(*music.media_reference->available_range, time_range(0, c.frames, c.fps), "available");
  }
}

TEST(OtioWriterMusic, MarkersFramesNamesColoursAndTheEnd) {
  // The music is 4 s long, or 100 frames: a marker exactly at the end is kept and the one at 4.001
  // s is dropped. Colour names are matched case-sensitively, and unknown or empty ones become
  // Blue. An empty name is replaced by the marker's place in this list counted from 1, hence "Beat
  // 8".
  const std::vector<TimelineMarker> markers = {{0.0, "Yellow", "Bar 1"},
                                               {0.51, "Red", "Sub 2"},
                                               {1.0, "Green", "Sec 1: EPIC (0.87)"},
                                               {1.2, "Blue", "b"},
                                               {1.3, "Cyan", "c"},
                                               {1.4, "Magenta", "m"},
                                               {1.5, "yellow", "lower"},
                                               {1.6, "", ""},
                                               {2.0, "Purple", "other"},
                                               {4.0, "Yellow", "at end"},
                                               {4.001, "Yellow", "after"}};
  FakeProbe fake;
  const otio::Clip music = music_clip("/m/song.mp3", 4.0, markers, 25.0, fake.probe());
  // Marker frames are truncated, unlike the music's duration: 1.5 s is frame 37.5 and lands on 37,
  // where rounding half to even would give 38.
  const struct {
    std::string name;
    double frame;
    otio::MarkerColor color;
  } expected[] = {{"Bar 1", 0, otio::MarkerColor::Yellow},
                  {"Sub 2", 12, otio::MarkerColor::Red},  // 12.75 truncated
                  {"Sec 1: EPIC (0.87)", 25, otio::MarkerColor::Green},
                  {"b", 30, otio::MarkerColor::Blue},
                  {"c", 32, otio::MarkerColor::Cyan},
                  {"m", 35, otio::MarkerColor::Magenta},
                  {"lower", 37, otio::MarkerColor::Blue},
                  {"Beat 8", 40, otio::MarkerColor::Blue},
                  {"other", 50, otio::MarkerColor::Blue},
                  {"at end", 100, otio::MarkerColor::Yellow}};
  // One fewer than the input, and checked first because the loop indexes both lists together.
  ASSERT_EQ(music.markers.size(), std::size(expected));
  for (std::size_t i = 0; i < music.markers.size(); ++i) {
    const otio::Marker& m = music.markers[i];
    EXPECT_EQ(m.name, expected[i].name);
    EXPECT_EQ(m.color, expected[i].color) << m.name;
    expect_range(m.marked_range, time_range(expected[i].frame, 1, 25), m.name.c_str());
  }
}

TEST(OtioWriterMusic, ASegmentStartsTheMusicInsideTheSongAndMovesTheMarkers) {
  FakeProbe fake;
  // The segment starts 12.5 s into a song of 180 s. The source range covers the 30 s used (750
  // frames) from frame 312, while the available range still covers the whole song (180 * 25 =
  // 4500). Marker times count from the start of the segment, so the one at 1 s lands on 312 + 25 =
  // 337.
  const std::vector<TimelineMarker> markers = {{0.0, "Yellow", "Bar 1"}, {1.0, "Red", "Sub 1"}};
  // 12.5 s at 25 fps is frame 312.5, rounded half to even.
  const otio::Clip music =
      music_clip("/m/song.mp3", 30.0, markers, 25.0, fake.probe(), MusicSegment{12.5, 180.0});
  expect_range(*music.source_range, time_range(312, 750, 25), "source");
  expect_range(*music.media_reference->available_range, time_range(0, 4500, 25), "available");
  ASSERT_EQ(music.markers.size(), 2U);
  expect_range(music.markers[0].marked_range, time_range(312, 1, 25), "first marker");
  expect_range(music.markers[1].marked_range, time_range(337, 1, 25), "second marker");
}

// Real media through the real probes, written to disk and read back by the
// library.
TEST(OtioWriterFile, RealMediaReadBackByTheLibrary) {
  test::TempDir dir;
  const std::string tc_clip = dir.file("tc clip #1.mov");
  const std::string ntsc_clip = dir.file("ntsc.mp4");
  const std::string song = dir.file("song.wav");
  // Two seconds at 25 give the 50 frames that the third entry, 45 to 57, runs past.
  test::make_video(tc_clip, "25", 2.0, {"-timecode", "01:00:00:00"});
  test::make_video(ntsc_clip, "30000/1001", 1.0);
  test::make_tone(song, 3.0);

  const std::vector<EditEntry> entries = {
      {tc_clip, 10, 22, 25.0, 12}, {ntsc_clip, 0, 10, 29.97002997002997, 12}, {tc_clip, 45, 57, 25.0, 12}};
  const std::vector<TimelineMarker> markers = {{0.0, "Yellow", "Bar 1"},
                                               {1.5, "Red", "Sub 3"},
                                               {3.0, "Green", "Sec 1: CALM (0.50)"},
                                               {3.001, "Yellow", "Bar 2"}};
  const std::string out = dir.file("kestrun_song.otio");
  generate_otio({song, 3.0, markers, entries, 25.0, {}}, out);

  // The library writes the very same bytes for the same objects.
  const otio::Timeline timeline =
      build_timeline({song, 3.0, markers, entries, 25.0, {}}, system_media_probe());
  EXPECT_EQ(test::read_bytes(out), test::library_otio_text(timeline));

  const nlohmann::json tl = test::library_readback(out);
  // A failed readback is not an object, and indexing it below would not be valid.
  ASSERT_TRUE(tl.is_object());
  EXPECT_EQ(tl["name"], "Kestrun Beat-Sync");
  EXPECT_EQ(tl["global_start_time"], nlohmann::json::parse("[0.0, 25.0]"));
  ASSERT_EQ(tl["tracks"].size(), 2U);
  const auto& video = tl["tracks"][0];
  const auto& audio = tl["tracks"][1];
  EXPECT_EQ(video["name"], "V1");
  EXPECT_EQ(video["kind"], "Video");
  EXPECT_EQ(audio["name"], "A1");
  EXPECT_EQ(audio["kind"], "Audio");

  ASSERT_EQ(video["clips"].size(), 3U);
  const auto& first = video["clips"][0];
  EXPECT_EQ(first["name"], "Cut 0");
  // The blank stays as it is, but "#" must be escaped, or the rest of the name would be read as a
  // URL fragment.
  EXPECT_EQ(first["target_url"], "file://" + dir.path().string() + "/tc clip %231.mov");
  // 01:00:00:00 at 25 is frame 90000; the file has 50 frames.
  EXPECT_EQ(first["available_range"]["start"], nlohmann::json::parse("[90000.0, 25.0]"));
  EXPECT_EQ(first["available_range"]["duration"], nlohmann::json::parse("[50.0, 25.0]"));
  EXPECT_EQ(first["source_range"]["start"], nlohmann::json::parse("[90010.0, 25.0]"));
  EXPECT_EQ(first["source_range"]["duration"], nlohmann::json::parse("[12.0, 25.0]"));
  // 45 + 12 runs past 50 frames: moved back to 38.
  EXPECT_EQ(video["clips"][2]["source_range"]["start"], nlohmann::json::parse("[90038.0, 25.0]"));

  const auto& ntsc = video["clips"][1];
  EXPECT_EQ(ntsc["name"], "Cut 1");
  EXPECT_EQ(ntsc["available_range"]["start"][0], 0.0);
  EXPECT_EQ(ntsc["available_range"]["duration"][0], 30.0);
  // 12 timeline frames at 25 last 0.48 s, about 14.39 frames at the clip's rate. The product is
  // not exact in binary, hence the tolerance.
  EXPECT_NEAR(ntsc["source_range"]["duration"][0].get<double>(), 12 * 29.97002997002997 / 25.0, 1e-9);
  EXPECT_EQ(ntsc["source_range"]["duration"][1], 29.97002997002997);

  ASSERT_EQ(audio["clips"].size(), 1U);
  const auto& music = audio["clips"][0];
  EXPECT_EQ(music["name"], "Music");
  EXPECT_EQ(music["target_url"], "file://" + song);
  EXPECT_EQ(music["source_range"]["duration"], nlohmann::json::parse("[75.0, 25.0]"));
  EXPECT_EQ(music["available_range"]["duration"], nlohmann::json::parse("[75.0, 25.0]"));
  // Markers keep whole frames at the timeline rate: 1.5 s is 37.5 and becomes 37. The marker at
  // 3.0 s sits on the end, frame 75, and stays; the one at 3.001 s is gone.
  const nlohmann::json expected_markers = nlohmann::json::parse(R"json([
      {"name": "Bar 1", "color": "YELLOW", "start": [0.0, 25.0], "duration": [1.0, 25.0]},
      {"name": "Sub 3", "color": "RED", "start": [37.0, 25.0], "duration": [1.0, 25.0]},
      {"name": "Sec 1: CALM (0.50)", "color": "GREEN", "start": [75.0, 25.0], "duration": [1.0, 25.0]}
  ])json");
  EXPECT_EQ(music["markers"], expected_markers);
}

TEST(OtioWriterFile, ReplacesAnExistingFile) {
  test::TempDir dir;
  const std::string out = dir.file("kestrun_song.otio");
  test::write_bytes(out, "old timeline");
  FakeProbe fake;
  generate_otio({"/m/song.mp3", 1.0, {}, {}, 30.0, {}}, out, fake.probe());
  EXPECT_EQ(nlohmann::json::parse(test::read_bytes(out))["name"], "Kestrun Beat-Sync");
  // Counts the entries of the folder: just the output may remain, with no temporary file beside
  // it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// Lets writes fail with EFBIG beyond `bytes` while it lives (works for root
// too, unlike file permissions).
class FileSizeLimit {
 public:
  // The limit and the signal handler belong to the whole process, so an instance should live only
  // around the write that has to fail.
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    // By default SIGXFSZ ends the process. It has to be ignored before the limit drops, so that an
    // oversized write returns EFBIG instead.
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved_;
    // Only the soft limit is lowered. The hard limit stays, which lets a process without
    // privileges raise the soft one again in the destructor.
    limited.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limited);
  }
  // The limit goes back before the handler, so there is no moment when the low limit could still
  // raise a deadly signal.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, old_handler_);
  }
  // A copy would restore the saved state a second time, possibly while the other object still
  // needs its limit.
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  sighandler_t old_handler_ = SIG_DFL;
};

TEST(OtioWriterFile, FailedWriteThrowsAndKeepsTheOldFile) {
  test::TempDir dir;
  const std::string out = dir.file("kestrun_song.otio");
  test::write_bytes(out, "old timeline");
  FakeProbe fake;
  const auto write = [&] { generate_otio({"/m/song.mp3", 1.0, {}, {}, 30.0, {}}, out, fake.probe()); };

  if (::geteuid() != 0) {  // permissions do not stop root
    // The folder can still be listed and entered, but no file can be created or renamed in it.
    fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_THROW(write(), KestrunError) << "folder without write access";
    // Write access must return before the next step, which has to fail on the data and not on the
    // folder, and before the folder can be cleaned up.
    fs::permissions(dir.path(), fs::perms::owner_all);
  }
  {
    // 64 bytes are too few for the timeline's JSON, so the failure comes while data is being
    // written rather than when a file is opened.
    FileSizeLimit limit(64);
    EXPECT_THROW(write(), KestrunError) << "data refused";
  }
  // Read after the limit has ended. The old content must be whole, and the count below shows that
  // no partial file stays behind.
  EXPECT_EQ(test::read_bytes(out), "old timeline");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace kestrun
