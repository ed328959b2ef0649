/*
 * Checks how clips are dated and put in shooting order, from text parsing up to sorting. Tables
 * first cover timecodes, ISO dates and the probe's printed output, none of which need a media
 * file. The probe tests then make small clips with ffmpeg and check the resulting key, an instant
 * plus a tie-breaking time of day, together with a label naming its source. Clips without a
 * readable creation time fall back to the file's modification time, and a file that is not there
 * gets instant 0 and the label "unknown". The sort tests combine these keys with the path and
 * compare the logged summary, which is built from the labels.
 */
#include "media/timecode.h"

#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/test_support.h"

namespace kestrun {
namespace {

using test::TempDir;
using ::testing::ElementsAre;

// 2024-05-01T10:20:30Z
constexpr double kMay1st = 1714558830.0;

void set_mtime(const std::string& path, double seconds_since_epoch) {
  // File times use a clock whose epoch may differ from the system clock's, so the value goes from
  // seconds to system time and then to file time. The cast is needed because fractional seconds do
  // not convert implicitly to an integer tick count.
  const auto sys =
      std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::duration<double>(seconds_since_epoch)));
  std::filesystem::last_write_time(path, std::chrono::file_clock::from_sys(sys));
}

void touch(const std::string& path, double seconds_since_epoch) {
  std::ofstream(path) << "not a video";
  // The date has to be set last, because writing changes it. The unnamed stream above is closed at
  // the end of its own statement, so no late flush can overwrite the date.
  set_mtime(path, seconds_since_epoch);
}

ToolLocator missing_tools() {
  // Whatever tool is asked for, the answer is a path that does not exist, so the probe cannot
  // start and the fallback is exercised.
  return [](std::string_view) { return std::string("/nonexistent/kestrun-test/ffprobe"); };
}

std::vector<std::string> paths_of(const std::vector<ClipInfo>& clips) {
  std::vector<std::string> paths;
  for (const auto& clip : clips) paths.push_back(clip.path);
  return paths;
}

// ---------------------------------------------------------------------------
// Timecode text and frame counts

TEST(TimecodeText, MatchesOnlyTwoDigitFieldsWithColonsOrDropFrameSemicolon) {
  // The semicolon is accepted only before the frames field, and the whole text must match: a
  // trailing blank or a third frame digit is enough to fail.
  const struct {
    const char* text;
    bool matches;
  } cases[] = {
      {"01:00:00:00", true},   {"23:59:59;29", true},
      {"1:00:00:00", false},   {"01:00:00.00", false},
      {"01;00:00:00", false},  {"01:00:00:00 ", false},
      {"001:00:00:00", false}, {"aa:00:00:00", false},
      {"01:00:00", false},     {"", false},
      {"01:00:00:000", false}, {"01:00:00;0", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(matches_tc_re(c.text), c.matches) << '"' << c.text << '"';
  }
}

TEST(TimecodeFrames, ConvertsNonDropAndDropFrameTimecodes) {
  // Drop-frame counting skips two numbers a minute at 29.97, except in every tenth minute. One
  // hour is 3600 * 30 = 108000, less 2 * (60 - 6) = 108, which gives 107892. At 59.94 four numbers
  // are skipped: 00:01:00;04 is 3604 - 4 = 3600. The other rates multiply by the rounded rate, so
  // 00:00:01:12 at 50 is 50 + 12 = 62.
  const struct {
    const char* tc;
    double fps;
    long long frames;
  } cases[] = {
      {"01:00:00;00", 29.97, 107892},
      {"00:10:00;00", 29.97, 17982},
      {"00:01:00;02", 29.97, 1800},
      {"00:01:00;04", 59.94, 3600},
      {"01:00:00:00", 25.0, 90000},
      {"01:00:00;00", 25.0, 90000},     // no correction outside 29.97 and 59.94
      {"01:00:00:00", 29.97, 108000},   // colon: non-drop even at 29.97
      {"10:00:00:00", 23.976, 864000},  // nominal rate 24
      {"00:00:01:12", 50.0, 62},
      {"1:00:00:00", 25.0, 90000},      // one-digit hour still converts here
      {"01:00:00:00:99", 25.0, 90000},  // fields after the fourth are ignored
      {"", 25.0, 0},
      {"01:00:00", 25.0, 0},     // fewer than four fields
      {"01:0x:00:00", 25.0, 0},  // a field that is not an integer
      {"01:00::00", 25.0, 0},
      {"999999999:59:59:99", 25.0, 999'999'999LL * 3600 * 25 + (59 * 60 + 59) * 25 + 99},  // nine digits
      {"5555555555555555555:00:00;25", 29.97, 0},  // beyond nine digits: no timecode
      {"00:00:00:-0000000001000000000", 25.0, 0},
  };
  for (const auto& c : cases) {
    // Unreadable text gives 0, the same as a timecode of all zeros, so callers cannot tell the two
    // apart by the count. This conversion is also looser than the pattern check above, which
    // rejects a one-digit hour.
    EXPECT_EQ(tc_to_frames(c.tc, c.fps), c.frames) << c.tc << " at " << c.fps;
  }
}

TEST(TimecodeFrames, TimeOfDayIgnoresFrames) {
  EXPECT_EQ(timecode_seconds_of_day("00:00:00:00"), 0.0);
  // 1 * 3600 + 2 * 60 + 3 = 3723; the 24 frames add nothing.
  EXPECT_EQ(timecode_seconds_of_day("01:02:03:24"), 3723.0);
  EXPECT_EQ(timecode_seconds_of_day("23:59:59;29"), 86399.0);
}

// ---------------------------------------------------------------------------
// ISO 8601 creation times

TEST(Iso8601, ReadsUtcAndNumericOffsets) {
  // An offset is subtracted to reach UTC: 12:20:30+02:00 and 04:50:30-05:30 both mean 10:20:30Z.
  // Missing seconds count as zero, hence the 30 s less for 10:20Z. The last row shows that -1 is a
  // valid instant, so failure has to be signalled by an empty optional and not by a negative
  // number.
  const struct {
    const char* text;
    double seconds;
  } cases[] = {
      {"2024-05-01T10:20:30Z", kMay1st},
      {"2024-05-01T10:20:30.000000Z", kMay1st},
      {"2024-05-01T10:20:30.250000Z", kMay1st + 0.25},
      {"2024-05-01T10:20:30,5Z", kMay1st + 0.5},
      {"2024-05-01 10:20:30Z", kMay1st},
      {"2024-05-01T10:20Z", kMay1st - 30},
      {"2024-05-01T12:20:30+02:00", kMay1st},
      {"2024-05-01T12:20:30+0200", kMay1st},
      {"2024-05-01T12:20:30+02", kMay1st},
      {"2024-05-01T04:50:30-05:30", kMay1st},
      {"2024-05-01T00:20:30+00:00", kMay1st - 10 * 3600},
      {"2024-02-29T00:00:00Z", 1709164800.0},
      {"1969-12-31T23:59:59Z", -1.0},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_iso8601(c.text);
    // An ASSERT, since the next line dereferences the optional.
    ASSERT_TRUE(parsed.has_value()) << c.text;
    EXPECT_NEAR(*parsed, c.seconds, 1e-6) << c.text;
  }
}

TEST(Iso8601, ReadsTextWithoutOffsetAsLocalTime) {
  const test::ScopedTimeZone zone("XYZ3");  // three hours behind UTC, no daylight saving
  // In this zone notation the number is what must be added to local time to reach UTC, so 10:20:30
  // local is 13:20:30Z, 10800 s later than the same text with a Z.
  EXPECT_NEAR(*parse_iso8601("2024-05-01T10:20:30"), kMay1st + 3 * 3600, 1e-6);
  EXPECT_NEAR(*parse_iso8601("2024-05-01T10:20:30.5"), kMay1st + 3 * 3600 + 0.5, 1e-6);
  // A date alone means local midnight: 37230 s are taken off for 10:20:30, then the three hours
  // are added.
  EXPECT_NEAR(*parse_iso8601("2024-05-01"), kMay1st - (10 * 3600 + 20 * 60 + 30) + 3 * 3600, 1e-6);
  // An explicit offset does not depend on the zone.
  EXPECT_NEAR(*parse_iso8601("2024-05-01T10:20:30Z"), kMay1st, 1e-6);
}

TEST(Iso8601, RejectsTextThatIsNotADateAndTime) {
  // Days are checked against the month and the leap year: 29 February is refused for 2023 but
  // accepted for 2024 in the table above. A date may stand alone, yet an hour without minutes is
  // refused, and so is a bare count of seconds.
  for (const char* text : {
           "",
           "N/A",
           "2024:05:01 10:20:30",
           "2024-05-01T10:20:30ZZ",
           "2024-05-01T10:20:30 Z",
           "2024-02-30T00:00:00Z",
           "2023-02-29T00:00:00Z",
           "2024-13-01T00:00:00Z",
           "2024-00-10T00:00:00Z",
           "2024-05-01T24:00:00Z",
           "2024-05-01T10:60:00Z",
           "2024-05-01T10:20:61Z",
           "2024-05-01T10:20:30+24:00",
           "2024-05-01T10:20:30+02:0",
           "2024-05-01T10:20:30.Z",
           "2024-5-01T10:20:30Z",
           "2024-05-01X10:20:30Z",
           "2024-05-01T10",
           "1714558830",
       }) {
    EXPECT_FALSE(parse_iso8601(text).has_value()) << '"' << text << '"';
  }
}

// ---------------------------------------------------------------------------
// Reading the chronology probe's output

TEST(ChronoOutput, CommandReadsCreationTimeAndTimecodeOfContainerAndEveryStream) {
  // The path is a single last element, so its blank needs no quoting. Leaving out the section
  // wrappers makes ffprobe print plain key=value lines, the form that the parser below reads.
  EXPECT_THAT(chrono_probe_command("/opt/ff/ffprobe", "/clips/a b.mov"),
              ElementsAre("/opt/ff/ffprobe", "-v", "error", "-show_entries",
                          "format_tags=creation_time,timecode:stream_tags=creation_time,timecode", "-of",
                          "default=noprint_wrappers=1", "/clips/a b.mov"));
}

TEST(ChronoOutput, TakesFirstUsableValueOfEachKeyWhateverItsPrefix) {
  // The two keys are filtered differently. A timecode must have the exact pattern, so a bad one is
  // passed over for the next. A creation time is taken as soon as it is neither blank nor N/A,
  // even if it is no date at all, and later ones are then ignored. Keys match in either case, and
  // only the first equals sign splits a line, so "2024=05" stays whole.
  const struct {
    const char* name;
    const char* output;
    std::optional<std::string> creation_time;
    std::optional<std::string> timecode;
  } cases[] = {
      {"mov with timecode track",
       "TAG:creation_time=2024-05-01T10:20:30.000000Z\n"
       "TAG:timecode=01:00:00:00\n"
       "TAG:creation_time=2024-05-01T10:20:31.000000Z\n"
       "TAG:timecode=02:00:00:00\n",
       "2024-05-01T10:20:30.000000Z", "01:00:00:00"},
      {"upper-case matroska tags", "TAG:TIMECODE=02:03:04:05\nTAG:CREATION_TIME=2024-05-01\n", "2024-05-01",
       "02:03:04:05"},
      {"N/A and empty values are skipped",
       "TAG:creation_time=N/A\nTAG:creation_time=   \nTAG:creation_time=2024-05-01T10:20:30Z\n",
       "2024-05-01T10:20:30Z", std::nullopt},
      {"an unreadable first creation time still counts as the first",
       "TAG:creation_time=yesterday\nTAG:creation_time=2024-05-01T10:20:30Z\n", "yesterday", std::nullopt},
      {"a timecode that is not SMPTE text is skipped", "TAG:timecode=1:00:00:00\nTAG:timecode=00:00:10;12\n",
       std::nullopt, "00:00:10;12"},
      {"carriage returns and blanks around values",
       "TAG:creation_time= 2024-05-01T10:20:30Z \r\nTAG:timecode=01:00:00:00\r\n", "2024-05-01T10:20:30Z",
       "01:00:00:00"},
      {"a value holding '=' keeps it", "TAG:creation_time=2024=05\n", "2024=05", std::nullopt},
      {"lines without '=' and other keys are ignored",
       "[STREAM]\nTAG:handler_name=VideoHandler\ntimecode_frames=3\n", std::nullopt, std::nullopt},
      {"nothing printed", "", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const ChronoFacts facts = parse_chrono_output(c.output);
    EXPECT_EQ(facts.creation_time, c.creation_time) << c.name;
    EXPECT_EQ(facts.timecode, c.timecode) << c.name;
  }
}

TEST(TimecodeOutput, TakesTheFirstLineThatIsATimecode) {
  // Here the lines are bare values without a key. Each line must be a timecode in full, so one
  // with five fields is not cut down to its first four.
  const struct {
    const char* output;
    std::optional<std::string> timecode;
  } cases[] = {
      {"00:59:59;28\n00:59:59;28\n", "00:59:59;28"},
      {"N/A\n\n  01:02:03:04\r\n05:06:07:08\n", "01:02:03:04"},  // blanks around it do not count
      {"1:02:03:04\n01:02:03:04:05\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_timecode_output(c.output), c.timecode) << c.output;
}

TEST(ChronoOutput, SourceDetailListsMostFrequentFirstThenByFirstAppearance) {
  using Labels = std::vector<std::string>;
  // In the last row creation_time and mtime both occur twice, and creation_time leads because it
  // was seen first. The label "unknown" opens the list but occurs once, so it comes last.
  const struct {
    Labels labels;
    const char* detail;
  } cases[] = {
      {{}, ""},
      {{"mtime"}, "1 from mtime"},
      {{"creation_time", "mtime", "mtime"}, "2 from mtime, 1 from creation_time"},
      {{"mtime", "creation_time"}, "1 from mtime, 1 from creation_time"},
      {{"creation_time", "mtime"}, "1 from creation_time, 1 from mtime"},
      {{"unknown", "creation_time", "mtime", "creation_time", "mtime"},
       "2 from creation_time, 2 from mtime, 1 from unknown"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(chrono_source_detail(c.labels), c.detail);
  }
}

// ---------------------------------------------------------------------------
// Probes on media made with ffmpeg

class MediaProbe : public ::testing::Test {
 protected:
  // A short clip; `extra` goes before the output path.
  std::string clip(const std::string& name, const std::vector<std::string>& extra = {}) {
    const std::string path = dir_.file(name);
    test::make_video(path, "25", 0.2, extra);
    return path;
  }
  // GoogleTest builds a new fixture object for each test, so every test has its own directory and
  // names such as tc.mov can be used again.
  TempDir dir_;
};

TEST_F(MediaProbe, FindsTimecodeOnMovTimecodeTrack) {
  const auto path = clip("tc.mov", {"-timecode", "01:00:00:00"});
  EXPECT_EQ(get_clip_timecode(path), "01:00:00:00");
}

TEST_F(MediaProbe, FindsTimecodeTaggedOnlyOnANonVideoStream) {
  const std::string path = dir_.file("audio_tc.mkv");
  // The tag is put on the first audio stream alone, so a probe that asked only the video stream
  // would find nothing.
  test::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25:duration=0.2", "-f", "lavfi", "-i",
                "sine=duration=0.2", "-pix_fmt", "yuv420p", "-c:v", "mpeg4", "-c:a", "aac", "-metadata:s:a:0",
                "timecode=02:03:04:05", path});
  EXPECT_EQ(get_clip_timecode(path), "02:03:04:05");
  // 02:03:04 is 7384 seconds; the frames field is left out of the tie.
  EXPECT_EQ(probe_chrono(path).first.tie, 2 * 3600 + 3 * 60 + 4);
}

TEST_F(MediaProbe, NoTimecodeWhenAbsentUnreadableOrToolMissing) {
  const auto plain = clip("plain.mp4");
  EXPECT_EQ(get_clip_timecode(plain), std::nullopt);
  EXPECT_EQ(get_clip_timecode(dir_.file("missing.mov")), std::nullopt);
  const auto with_tc = clip("tc.mov", {"-timecode", "01:00:00:00"});
  // This clip does carry a timecode, so the empty answer can come only from the tool that cannot
  // be started.
  EXPECT_EQ(get_clip_timecode(with_tc, missing_tools()), std::nullopt);
}

TEST_F(MediaProbe, CreationTimeWithZIsUtcAndTimecodeGivesTie) {
  const test::ScopedTimeZone zone("XYZ3");  // must not shift a UTC time
  const auto path =
      clip("utc.mov", {"-timecode", "01:02:03:04", "-metadata", "creation_time=2024-05-01T10:20:30Z"});
  // The two parts of the key have separate sources: the instant comes from the creation time and
  // the tie from the timecode, here 01:02:03 against a creation time of 10:20:30.
  const auto [key, source] = probe_chrono(path);
  EXPECT_EQ(source, "creation_time");
  EXPECT_NEAR(key.when, kMay1st, 1e-6);
  EXPECT_EQ(key.tie, 3723.0);
}

TEST_F(MediaProbe, CreationTimeWithoutOffsetIsLocalTime) {
  const test::ScopedTimeZone zone("XYZ3");
  // NUT keeps stream tags as written, so the text reaches the probe without an offset.
  const auto path = clip("local.nut", {"-metadata:s:v:0", "creation_time=2024-05-01T10:20:30"});
  const auto [key, source] = probe_chrono(path);
  EXPECT_EQ(source, "creation_time");
  // Read in a zone three hours behind UTC, the same digits stand for an instant 10800 s later than
  // in the test above.
  EXPECT_NEAR(key.when, kMay1st + 3 * 3600, 1e-6);
  // Without a timecode the tie is zero, which puts such a clip level with one whose timecode
  // starts at midnight.
  EXPECT_EQ(key.tie, 0.0);
}

TEST_F(MediaProbe, FallsBackToModificationTimeThenUnknown) {
  // The three clips lack a date for different reasons: a tag reading N/A, no tag, and text that is
  // no date. A mov header stores its creation time as a number, so the text N/A needs the
  // free-form tags switched on here.
  const auto not_available =
      clip("na.mov", {"-movflags", "use_metadata_tags", "-metadata", "creation_time=N/A"});
  const auto undated = clip("undated.mkv");
  const auto unreadable_date = dir_.file("bad_date.nut");
  test::make_video(unreadable_date, "25", 0.2, {"-metadata:s:v:0", "creation_time=last summer"});
  for (const auto& path : {not_available, undated, unreadable_date}) {
    // Set after the clip was made, since ffmpeg's writing leaves the current time as the file
    // date.
    set_mtime(path, 1600000000.0);
    const auto [key, source] = probe_chrono(path);
    EXPECT_EQ(source, "mtime") << path;
    EXPECT_NEAR(key.when, 1600000000.0, 1e-6) << path;
  }

  const auto [key, source] = probe_chrono(dir_.file("gone.mov"));
  EXPECT_EQ(source, "unknown");
  // Zero is the epoch, so a missing file sorts ahead of clips dated after 1970 instead of stopping
  // the sort.
  EXPECT_EQ(key.when, 0.0);
}

TEST_F(MediaProbe, MissingToolGivesModificationTimeAndNeverThrows) {
  // The creation time is a good one and differs from the file date, so the checks below can tell
  // which of the two was used.
  const auto path = clip("dated.mov", {"-metadata", "creation_time=2024-05-01T10:20:30Z"});
  set_mtime(path, 1500000000.0);
  // Declared outside the macro, which runs its statement in a block of its own.
  std::pair<ChronoKey, std::string> probed;
  ASSERT_NO_THROW(probed = probe_chrono(path, missing_tools()));
  EXPECT_EQ(probed.second, "mtime");
  EXPECT_NEAR(probed.first.when, 1500000000.0, 1e-6);
}

// ---------------------------------------------------------------------------
// Chronological sort

class ChronoSort : public MediaProbe {
 protected:
  std::vector<std::string> lines_;
  // The sink holds a pointer to this fixture and appends to its list, so it must not be used once
  // the test object is gone.
  LogSink log_ = [this](const std::string& line) { lines_.push_back(line); };
};

TEST_F(ChronoSort, OrdersByInstantThenTimecodeTimeOfDayThenPath) {
  const std::string same = "creation_time=2024-05-01T10:20:30Z";
  // The frame counts 10 to 14 act as marks to recognise the records by after sorting. Four clips
  // share one instant, which leaves the order among them to the tie and then the path.
  const std::vector<ClipInfo> clips = {
      {clip("z_late_tc.mov", {"-timecode", "02:00:00:00", "-metadata", same}), 10, 25.0},
      {clip("b_no_tc.mov", {"-metadata", same}), 11, 25.0},
      {clip("a_no_tc.mov", {"-metadata", same}), 12, 25.0},
      {clip("y_early_tc.mov", {"-timecode", "01:00:00:00", "-metadata", same}), 13, 25.0},
      // A minute earlier wins even with the latest time of day.
      {clip("x_earlier.mov", {"-timecode", "23:00:00:00", "-metadata", "creation_time=2024-05-01T10:19:30Z"}),
       14, 25.0},
  };
  const auto sorted = sort_clips_chronologically(clips, log_);
  // x is a minute earlier and leads. Next come a and b with tie 0, in path order, then y with 3600
  // and z with 7200. Sorting by path alone would have put x third.
  EXPECT_THAT(paths_of(sorted),
              ElementsAre(clips[4].path, clips[2].path, clips[1].path, clips[3].path, clips[0].path));
  // The records come back unchanged.
  EXPECT_EQ(sorted[0].frames, 14);
  EXPECT_EQ(sorted[4].frames, 10);
  EXPECT_THAT(lines_, ElementsAre("Chronological order: 5 clips (5 from creation_time)"));
}

TEST_F(ChronoSort, UndatedClipsAreOrderedByFileDateAndCountedInWarning) {
  const auto dated = clip("dated.mov", {"-metadata", "creation_time=2024-05-01T10:20:30Z"});
  const auto newer = clip("newer.mov");
  const auto older = clip("older.mov");
  // One day either side of the dated clip, so file dates and creation times have to be compared on
  // the same scale to give the expected order.
  set_mtime(newer, kMay1st + 86400);
  set_mtime(older, kMay1st - 86400);
  const std::vector<ClipInfo> clips = {
      {dir_.file("gone.mov"), 0, 30.0}, {newer, 5, 25.0}, {dated, 5, 25.0}, {older, 5, 25.0}};
  const auto sorted = sort_clips_chronologically(clips, log_);
  EXPECT_THAT(paths_of(sorted), ElementsAre(dir_.file("gone.mov"), older, dated, newer));
  // The labels "unknown" and "creation_time" occur once each, and gone.mov stands before
  // dated.mov, so "unknown" is named first. The warning adds up the clips without a creation time:
  // 2 + 1 = 3.
  EXPECT_THAT(lines_, ElementsAre("Chronological order: 4 clips (2 from mtime, 1 from unknown, 1 from "
                                  "creation_time)",
                                  "⚠ 3 clips have no shooting date: ordered by file date, they may end "
                                  "up out of place"));
}

TEST_F(ChronoSort, MissingToolSortsManyClipsByFileDateInInputOrderOfResults) {
  // More clips than probes at a time; input in reverse file-date order.
  std::vector<ClipInfo> clips;
  std::vector<std::string> expected;
  for (int i = 0; i < 20; ++i) {
    const std::string path = dir_.file("clip" + std::to_string(100 + i) + ".mov");
    // Each file is a minute older than the one before, while the names rise from clip100 to
    // clip119. The date order is therefore the reverse of the path order, and a sort by name would
    // fail.
    touch(path, 1600000000.0 - i * 60.0);
    clips.push_back({path, i, 25.0});
    // Later files are older, so each goes to the front of the expected list.
    expected.insert(expected.begin(), path);
  }
  // The same file twice: equal keys and paths keep their input order.
  clips.push_back({clips[0].path, 1000, 25.0});
  // The repeated file is the newest one, clip100, so its second record belongs at the very end.
  expected.push_back(clips[0].path);

  std::vector<ClipInfo> sorted;
  ASSERT_NO_THROW(sorted = sort_clips_chronologically(clips, log_, missing_tools()));
  EXPECT_EQ(paths_of(sorted), expected);
  // Both records have the same key and the same path, so only a stable sort, fed in input order,
  // keeps 0 ahead of 1000.
  EXPECT_EQ(sorted[19].frames, 0);
  EXPECT_EQ(sorted[20].frames, 1000);
  EXPECT_THAT(lines_, ElementsAre("Chronological order: 21 clips (21 from mtime)",
                                  "⚠ 21 clips have no shooting date: ordered by file date, they may "
                                  "end up out of place"));
}

TEST_F(ChronoSort, SingleUndatedClipKeepsPluralAndEmptyListLogsZero) {
  touch(dir_.file("one.mov"), 1600000000.0);
  // The wording does not adapt to the count: "1 clips" is the expected text, and a change to the
  // singular would fail here.
  sort_clips_chronologically({{dir_.file("one.mov"), 0, 30.0}}, log_, missing_tools());
  EXPECT_THAT(lines_, ElementsAre("Chronological order: 1 clips (1 from mtime)",
                                  "⚠ 1 clips have no shooting date: ordered by file date, they may end "
                                  "up out of place"));

  // The sink only appends, so the lines of the first sort have to go before the second is checked.
  lines_.clear();
  EXPECT_TRUE(sort_clips_chronologically({}, log_, missing_tools()).empty());
  // With no clips the source detail is empty but its brackets stay, and no warning follows.
  EXPECT_THAT(lines_, ElementsAre("Chronological order: 0 clips ()"));
}

TEST_F(ChronoSort, WritesToStandardOutputWithoutLogSink) {
  touch(dir_.file("one.mov"), 1600000000.0);
  ::testing::internal::CaptureStdout();
  // An empty sink is allowed and sends both lines to standard output, each ended by a newline.
  sort_clips_chronologically({{dir_.file("one.mov"), 0, 30.0}}, LogSink{}, missing_tools());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Chronological order: 1 clips (1 from mtime)\n"
            "⚠ 1 clips have no shooting date: ordered by file date, they may end up out of "
            "place\n");
}

}  // namespace
}  // namespace kestrun
