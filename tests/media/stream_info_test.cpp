/*
 * Checks how ffprobe's text becomes video and audio facts, first on hand-written output and then
 * on real files. The parser tests fix the defaults, the accepted range of frame rates and what
 * happens to values that are missing, damaged or repeated. The command tests fix the exact ffprobe
 * arguments. RealMediaProbe then runs the whole path, from file through ffprobe to parsed facts,
 * on a few clips shared by its tests. Unreadable media gives defaults, but an ffprobe that cannot
 * be started throws.
 */
#include "media/stream_info.h"

#include <gtest/gtest.h>

#include "app/core/errors.h"
#include "support/test_support.h"

namespace kestrun {
namespace {

// A fraction needs exactly one slash and a positive denominator; 25/0, 25/-1 and 1/2/3 all give 30
// and not an error or an infinite rate.
TEST(ParseFrameRate, ReadsFractionsAndNumbersAndFallsBackTo30) {
  const struct {
    const char* value;
    double fps;
  } cases[] = {
      {"30000/1001", 30000.0 / 1001.0},
      {"25/1", 25.0},
      {"24", 24.0},
      {"0/0", 30.0},
      {"25/0", 30.0},
      {"25/-1", 30.0},
      {"1/2/3", 30.0},
      {"x/1", 30.0},
      {"N/A", 30.0},
      {"", 30.0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(parse_frame_rate(c.value), c.fps) << c.value;
}

// A rate outside 10 to 120 is replaced by 30 and not moved to the nearest limit, so 5/1 gives 30
// and not 10. Without a usable nb_frames the count comes from duration times rate with the
// fraction dropped: 10.5 s at 25 is 262.5, so 262. Negative values are passed over, so the
// duration of 2.0 stands and gives 50 frames, while an infinite duration counts as none.
TEST(ParseVideoInfo, AppliesDefaultsClampsAndTheFrameCountFromDuration) {
  const struct {
    const char* output;
    double duration_s;
    double fps;
    long long frames;
  } cases[] = {
      {"duration=4.000000\nr_frame_rate=25/1\nnb_frames=100\n", 4.0, 25.0, 100},
      {"r_frame_rate=5/1\n", 0.0, 30.0, 0},    // below 10
      {"r_frame_rate=240/1\n", 0.0, 30.0, 0},  // above 120
      {"r_frame_rate=10/1\n", 0.0, 10.0, 0},   // limits pass
      {"r_frame_rate=120/1\n", 0.0, 120.0, 0},
      {"duration=10.5\nr_frame_rate=25/1\nnb_frames=N/A\n", 10.5, 25.0, 262},
      {"duration=N/A\nr_frame_rate=25/1\nnb_frames=N/A\n", 0.0, 25.0, 0},
      {"", 0.0, 30.0, 0},
      {"  \n\nsomething else\nduration=1.0=junk\n", 1.0, 30.0, 30},
      {"nb_frames=10\nnb_frames=12\n", 0.0, 30.0, 12},  // a later line replaces
      // A damaged file's negative duration or count is none.
      {"duration=2.0\nduration=-.001\nr_frame_rate=25/1\n", 2.0, 25.0, 50},
      {"duration=2.0\nr_frame_rate=25/1\nnb_frames=-30\n", 2.0, 25.0, 50},
      {"duration=inf\nr_frame_rate=25/1\n", 0.0, 25.0, 0},
  };
  for (const auto& c : cases) {
    const VideoInfo info = parse_video_info(c.output);
    EXPECT_DOUBLE_EQ(info.duration_s, c.duration_s) << c.output;
    EXPECT_DOUBLE_EQ(info.fps, c.fps) << c.output;
    EXPECT_EQ(info.total_frames, c.frames) << c.output;
  }
}

// A clip's own rate outside 10..120 is kept beside the rate the timeline
// choice may use, with the frame count at that rate.
TEST(ParseVideoInfo, KeepsTheNativeRateAndItsFrameCount) {
  // For 2 s at 240 the usable rate is 30 with 60 frames, and the native rate keeps 240 with 480
  // frames. When the file states nb_frames, that number serves both counts, even though 480 frames
  // at 30 no longer match the duration. A rate of 0/1 or 0/0 is no native rate, so both become 30.
  const struct {
    const char* output;
    double fps;
    long long frames;
    double native_fps;
    long long native_frames;
  } cases[] = {
      {"duration=2.0\nr_frame_rate=240/1\nnb_frames=N/A\n", 30.0, 60, 240.0, 480},
      {"duration=2.0\nr_frame_rate=240/1\nnb_frames=480\n", 30.0, 480, 240.0, 480},
      {"duration=2.0\nr_frame_rate=5/1\n", 30.0, 60, 5.0, 10},
      {"duration=2.0\nr_frame_rate=25/1\n", 25.0, 50, 25.0, 50},
      {"duration=2.0\nr_frame_rate=0/1\n", 30.0, 60, 30.0, 60},
      {"duration=2.0\nr_frame_rate=0/0\n", 30.0, 60, 30.0, 60},
  };
  for (const auto& c : cases) {
    const VideoInfo info = parse_video_info(c.output);
    EXPECT_DOUBLE_EQ(info.fps, c.fps) << c.output;
    EXPECT_EQ(info.total_frames, c.frames) << c.output;
    EXPECT_DOUBLE_EQ(info.native_fps, c.native_fps) << c.output;
    EXPECT_EQ(info.native_total_frames, c.native_frames) << c.output;
  }
}

TEST(ParseAudioInfo, KeepsTheLastParsableValueOfAnyStream) {
  // The second stream's N/A values must not wipe out what the first stream gave.
  const AudioInfo second_na = parse_audio_info(
      "sample_rate=48000\nchannels=2\nduration=12.5\nsample_rate=N/A\nchannels=N/A\nduration=N/A\n");
  EXPECT_DOUBLE_EQ(second_na.duration_s, 12.5);
  EXPECT_EQ(second_na.sample_rate, 48000);
  EXPECT_EQ(second_na.channels, 2);

  // The later value wins even when it is shorter, so the result is the last parsable duration and
  // not the longest one.
  const AudioInfo second_parsable = parse_audio_info("duration=12.5\nduration=3.25\nchannels=1\n");
  EXPECT_DOUBLE_EQ(second_parsable.duration_s, 3.25);
  EXPECT_EQ(second_parsable.channels, 1);

  // A negative duration counts as unparsable, so the earlier 12.5 stays.
  const AudioInfo negative = parse_audio_info("duration=12.5\nduration=-3.0\n");
  EXPECT_DOUBLE_EQ(negative.duration_s, 12.5);

  // With no output at all, the rate and channel count still get usable defaults, so only the zero
  // duration hints that nothing was read.
  const AudioInfo nothing = parse_audio_info("");
  EXPECT_DOUBLE_EQ(nothing.duration_s, 0.0);
  EXPECT_EQ(nothing.sample_rate, 44100);
  EXPECT_EQ(nothing.channels, 2);
}

// The path is one list element even with a blank in it, as no shell splits it. The video command
// selects only the first video stream, whereas the audio command asks about all streams, which is
// why parse_audio_info has to cope with repeated keys.
TEST(ProbeCommands, AreTheExactArgumentLists) {
  EXPECT_EQ(video_probe_command("ffprobe", "/a b.mov"),
            (std::vector<std::string>{"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                      "stream=duration,r_frame_rate,nb_frames", "-of",
                                      "default=noprint_wrappers=1", "/a b.mov"}));
  EXPECT_EQ(audio_probe_command("ffprobe", "/s.mp3"),
            (std::vector<std::string>{"ffprobe", "-v", "error", "-show_entries",
                                      "stream=duration,sample_rate,channels", "-of",
                                      "default=noprint_wrappers=1", "/s.mp3"}));
}

// The clips are made once for the whole suite, since each one costs encoding work. The tests share
// them, so they must only read them.
class RealMediaProbe : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // GoogleTest calls the suite's set-up without a fixture object, so the folder lives in a
    // static pointer that TearDownTestSuite deletes and clears.
    dir_ = new test::TempDir();
    test::make_video(dir_->file("ntsc.mp4"), "30000/1001", 2.0);
    test::make_video(dir_->file("pal.mov"), "25", 2.0);
    // Matroska stores no frame count, and no duration on the stream.
    test::make_video(dir_->file("no count.mkv"), "25", 2.0);
    test::make_tone(dir_->file("tone.wav"), 1.5, 2, 48000);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static test::TempDir* dir_;
};
test::TempDir* RealMediaProbe::dir_ = nullptr;

TEST_F(RealMediaProbe, VideoRatesAndFrameCounts) {
  const VideoInfo ntsc = get_video_info(dir_->file("ntsc.mp4"));
  // The exact fraction is expected; a rate rounded to 29.97 would fail here.
  EXPECT_DOUBLE_EQ(ntsc.fps, 30000.0 / 1001.0);
  // Frame 59 starts at about 1.97 s and frame 60 would start at about 2.002 s, so a clip of 2 s
  // holds 60 frames.
  EXPECT_EQ(ntsc.total_frames, 60);

  const VideoInfo pal = get_video_info(dir_->file("pal.mov"));
  EXPECT_DOUBLE_EQ(pal.fps, 25.0);
  EXPECT_EQ(pal.total_frames, 50);
  EXPECT_NEAR(pal.duration_s, 2.0, 1e-6);

  const VideoInfo mkv = get_video_info(dir_->file("no count.mkv"));
  EXPECT_DOUBLE_EQ(mkv.fps, 25.0);
  // With neither a count nor a stream duration the product is 0, so a total of 0 means unknown and
  // not that the clip is empty.
  EXPECT_EQ(mkv.total_frames, 0);
}

TEST_F(RealMediaProbe, AudioOnlyFileHasNoVideoFacts) {
  // ffprobe finds no video stream to report, so the parser is left with its defaults, the same as
  // for empty output.
  const VideoInfo video = get_video_info(dir_->file("tone.wav"));
  EXPECT_DOUBLE_EQ(video.duration_s, 0.0);
  EXPECT_DOUBLE_EQ(video.fps, 30.0);
  EXPECT_EQ(video.total_frames, 0);

  const AudioInfo audio = get_audio_info(dir_->file("tone.wav"));
  EXPECT_NEAR(audio.duration_s, 1.5, 1e-3);
  EXPECT_EQ(audio.sample_rate, 48000);
  EXPECT_EQ(audio.channels, 2);
}

TEST_F(RealMediaProbe, MissingOrUnreadableFilesGiveTheDefaults) {
  // ffprobe itself starts and fails on the file, and that ends in defaults, not in an exception.
  // Callers that need to know whether a file exists must check it themselves.
  const VideoInfo video = get_video_info(dir_->file("missing.mov"));
  EXPECT_DOUBLE_EQ(video.fps, 30.0);
  EXPECT_EQ(video.total_frames, 0);
  EXPECT_DOUBLE_EQ(get_audio_info(dir_->file("missing.mp3")).duration_s, 0.0);
}

TEST(StreamInfo, AnFfprobeThatCannotBeStartedFailsTheCall) {
  // The locator ignores the requested name and always points to a program that does not exist, so
  // the failure comes from starting the tool and not from the media path.
  const ToolLocator missing = [](std::string_view) { return std::string("/nonexistent/ffprobe"); };
  EXPECT_THROW(get_video_info("/tmp/x.mov", missing), KestrunError);
  EXPECT_THROW(get_audio_info("/tmp/x.mp3", missing), KestrunError);
}

}  // namespace
}  // namespace kestrun
