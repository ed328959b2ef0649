/*
 * Checks that one combined ffprobe run yields the same facts as the separate stream, chronology
 * and timecode probes. The main test makes small files with ffmpeg, reads each one both ways and
 * compares the results field by field. A text sample then checks how nested sections and repeated
 * streams are read. The last test covers the call for many files: results in the order of the
 * paths, a tool that cannot start, and an empty list.
 */
#include "media/media_facts.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/core/errors.h"
#include "media/process.h"
#include "support/test_support.h"

namespace kestrun {
namespace {

// The facts as the separate probes read them, each with its own command line.
MediaFacts separately(const std::string& path) {
  const auto ffprobe = system_tool_locator()("ffprobe");
  // The first field, has_video_stream, is a filler here because the separate probes do not give
  // it; expect_same leaves it out of the comparison.
  MediaFacts facts{false, get_video_info(path), get_audio_info(path),
                   parse_chrono_output(run_process(chrono_probe_command(ffprobe, path)).out)};
  // The timecode has a probe of its own besides the chronology probe, so the two must agree before
  // either can serve as the reference.
  EXPECT_EQ(get_clip_timecode(path), facts.tags.timecode) << path;
  return facts;
}

// Doubles are compared exactly on purpose: both ways should parse the same figures with the same
// rules, so even a tiny difference means that they have drifted apart.
void expect_same(const MediaFacts& shared, const MediaFacts& separate, const std::string& name) {
  EXPECT_EQ(shared.video.native_fps, separate.video.native_fps) << name;
  EXPECT_EQ(shared.video.native_total_frames, separate.video.native_total_frames) << name;
  EXPECT_EQ(shared.video.duration_s, separate.video.duration_s) << name;
  EXPECT_EQ(shared.video.fps, separate.video.fps) << name;
  EXPECT_EQ(shared.video.total_frames, separate.video.total_frames) << name;
  EXPECT_EQ(shared.audio.duration_s, separate.audio.duration_s) << name;
  EXPECT_EQ(shared.audio.sample_rate, separate.audio.sample_rate) << name;
  EXPECT_EQ(shared.audio.channels, separate.audio.channels) << name;
  EXPECT_EQ(shared.tags.creation_time, separate.tags.creation_time) << name;
  EXPECT_EQ(shared.tags.timecode, separate.tags.timecode) << name;
}

// One run gives what the stream probes, the chronology probe and the timecode
// probe give on their own, on files that put their facts in different places.
TEST(MediaFacts, OneProbeReadsWhatTheSeparateProbesRead) {
  test::TempDir dir;
  // The song and the cover must exist before the loop below, since the case with a cover copies
  // both of them into one file.
  const std::string song = dir.file("song.mp3");
  test::make_tone(dir.file("tone.wav"), 1.0, 2);
  test::ffmpeg({"-i", dir.file("tone.wav"), song});
  const std::string cover = dir.file("cover.png");
  test::ffmpeg({"-f", "lavfi", "-i", "color=c=red:s=32x32:d=0.04", "-frames:v", "1", cover});
  struct Case {
    std::string name;
    std::vector<std::string> make;  // ffmpeg arguments before the output path; empty: not made
  } cases[] = {
      {"camera.mov",
       {"-f", "lavfi", "-i", "testsrc2=d=1:r=30000/1001", "-f", "lavfi", "-i", "sine=d=1", "-shortest",
        "-metadata", "creation_time=2024-05-01T10:00:00Z", "-timecode", "01:00:00;02"}},
      {"phone.mp4",
       {"-f", "lavfi", "-i", "testsrc2=d=1:r=60", "-metadata", "creation_time=2023-12-31T23:59:59+0100"}},
      {"plain.mkv", {"-f", "lavfi", "-i", "testsrc2=d=1:r=25", "-metadata", "timecode=10:00:00:00"}},
      {"two audio streams.m4a",
       {"-f", "lavfi", "-i", "sine=d=1:sample_rate=48000", "-f", "lavfi", "-i", "sine=d=2:sample_rate=22050",
        "-map", "0", "-map", "1"}},
      {"with cover.mp3",
       {"-i", song, "-i", cover, "-map", "0", "-map", "1", "-c", "copy", "-disposition:v", "attached_pic"}},
      {"missing.mov", {}},
  };
  for (const auto& c : cases) {
    const std::string path = dir.file(c.name);
    // The missing file is probed as well, so both ways must also agree on what they give when
    // ffprobe finds nothing to read.
    if (!c.make.empty()) {
      auto args = c.make;
      args.push_back(path);
      test::ffmpeg(args);
    }
    // The name is passed along so that a failure tells which of the files differed.
    expect_same(probe_media_facts(path), separately(path), c.name);
  }
  // The camera file's facts, as a check that the comparison compares something.
  const MediaFacts camera = probe_media_facts(dir.file("camera.mov"));
  // The semicolon before the frames marks a drop-frame timecode and must come through unchanged.
  EXPECT_EQ(camera.tags.timecode, "01:00:00;02");
  // The source rate is 30000/1001, about 29.97003, which is within the 0.001 allowed.
  EXPECT_NEAR(camera.video.fps, 29.97, 0.001);
  EXPECT_EQ(camera.audio.channels, 1);
  EXPECT_TRUE(camera.has_video_stream);
  EXPECT_FALSE(probe_media_facts(dir.file("two audio streams.m4a")).has_video_stream);
}

TEST(MediaFacts, SectionsNestedInAStreamAreLeftOut) {
  // The rate of 5/1 inside the side data must not replace the stream's 25/1, yet nb_frames=50
  // after the nested section must still count as the stream's own.
  const MediaFacts facts = parse_media_facts(
      "[STREAM]\ncodec_type=video\nr_frame_rate=25/1\n[SIDE_DATA]\nr_frame_rate=5/1\n[/SIDE_DATA]\n"
      "nb_frames=50\nTAG:timecode=00:00:01:00\n[/STREAM]\n[STREAM]\ncodec_type=video\nnb_frames=7\n[/"
      "STREAM]\n"
      "[FORMAT]\nTAG:creation_time=2020-01-01T00:00:00Z\nTAG:timecode=05:00:00:00\n[/FORMAT]\n");
  EXPECT_EQ(facts.video.fps, 25.0);
  EXPECT_EQ(facts.video.total_frames, 50);        // the first video stream only
  EXPECT_EQ(facts.tags.timecode, "00:00:01:00");  // streams before the container
  // No stream carries a creation time here, so the container's is taken.
  EXPECT_EQ(facts.tags.creation_time, "2020-01-01T00:00:00Z");
}

TEST(MediaFacts, ManyFilesInParallelKeepTheirOrderAndAMissingToolFails) {
  test::TempDir dir;
  std::vector<std::string> paths;
  // The rates all differ and are not sorted, so a result in the wrong place shows up as a wrong
  // rate. They also lie within 10 to 120, outside of which fps would fall back to 30 and hide a
  // mix-up.
  for (int rate : {24, 25, 30, 50, 60, 48, 12, 100, 120, 15}) {
    paths.push_back(dir.file("clip" + std::to_string(rate) + ".mp4"));
    test::make_video(paths.back(), std::to_string(rate), 0.5);
  }
  const auto facts = probe_media_facts_all(paths, system_tool_locator(), 3);
  // The loop below indexes facts by the paths' positions, so a wrong size has to stop the test
  // here.
  ASSERT_EQ(facts.size(), paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    EXPECT_EQ(facts[i].video.fps, get_video_info(paths[i]).fps) << paths[i];
  }
  const ToolLocator missing = [](std::string_view) { return std::string("/nonexistent/ffprobe"); };
  EXPECT_THROW(probe_media_facts_all(paths, missing), KestrunError);
  // The same unusable tool does no harm with an empty list, because there is nothing to start it
  // for.
  EXPECT_TRUE(probe_media_facts_all({}, missing).empty());
}

}  // namespace
}  // namespace kestrun
