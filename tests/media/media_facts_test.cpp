#include "media/media_facts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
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

// `lengths`: also the video's duration and frame count, which only the one
// probe reads from the container when the stream tells none.
void expect_same(const MediaFacts& shared, const MediaFacts& separate, const std::string& name,
                 bool lengths) {
  EXPECT_EQ(shared.video.native_fps, separate.video.native_fps) << name;
  EXPECT_EQ(shared.video.fps, separate.video.fps) << name;
  if (lengths) {
    EXPECT_EQ(shared.video.native_total_frames, separate.video.native_total_frames) << name;
    EXPECT_EQ(shared.video.duration_s, separate.video.duration_s) << name;
    EXPECT_EQ(shared.video.total_frames, separate.video.total_frames) << name;
  }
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
    if (!c.make.empty()) {
      auto args = c.make;
      args.push_back(path);
      test::ffmpeg(args);
    }
    expect_same(probe_media_facts(path), separately(path), c.name, !c.name.ends_with(".mkv"));
  }
  // The camera file's facts, as a check that the comparison compares something.
  const MediaFacts camera = probe_media_facts(dir.file("camera.mov"));
  EXPECT_EQ(camera.tags.timecode, "01:00:00;02");
  EXPECT_NEAR(camera.video.fps, 29.97, 0.001);
  EXPECT_EQ(camera.audio.channels, 1);
  EXPECT_TRUE(camera.has_video_stream);
  EXPECT_FALSE(probe_media_facts(dir.file("two audio streams.m4a")).has_video_stream);
}

// Matroska files made by ffmpeg (and by OBS) tell no duration or frame count
// for their streams: a tag of the stream tells its length, or else the
// container's duration, the longest stream's, gives the frames. A stream's
// own duration still comes first.
TEST(MediaFacts, AVideoStreamWithoutADurationHasTheContainers) {
  struct Case {
    const char* name;
    std::string output;
    double duration_s;
    long long frames;
  };
  const Case cases[] = {
      {"stream tells none",
       "[STREAM]\ncodec_type=video\nr_frame_rate=25/1\nduration=N/A\nnb_frames=N/A\n[/STREAM]\n"
       "[FORMAT]\nduration=2.000000\nsize=95623\n[/FORMAT]\n",
       2.0, 50},
      {"stream tells its own",
       "[STREAM]\ncodec_type=video\nr_frame_rate=25/1\nduration=1.500000\nnb_frames=N/A\n[/STREAM]\n"
       "[FORMAT]\nduration=2.000000\n[/FORMAT]\n",
       1.5, 37},
      {"stream's tag tells it",
       "[STREAM]\ncodec_type=video\nr_frame_rate=25/1\nduration=N/A\nTAG:DURATION=00:00:01.003000000\n[/"
       "STREAM]\n"
       "[FORMAT]\nduration=2.000000\n[/FORMAT]\n",
       1.003, 25},
      {"stream's tag unreadable",
       "[STREAM]\ncodec_type=video\nr_frame_rate=25/1\nduration=N/A\nTAG:DURATION=soon\n[/STREAM]\n"
       "[FORMAT]\nduration=2.000000\n[/FORMAT]\n",
       2.0, 50},
      {"stream tells its frames",
       "[STREAM]\ncodec_type=video\nr_frame_rate=25/1\nduration=N/A\nnb_frames=40\n[/STREAM]\n"
       "[FORMAT]\nduration=2.000000\n[/FORMAT]\n",
       2.0, 40},
      {"neither tells one",
       "[STREAM]\ncodec_type=video\nr_frame_rate=25/1\nduration=N/A\n[/STREAM]\n[FORMAT]\nduration=N/A\n[/"
       "FORMAT]\n",
       0.0, 0},
  };
  for (const Case& c : cases) {
    const MediaFacts facts = parse_media_facts(c.output);
    EXPECT_EQ(facts.video.duration_s, c.duration_s) << c.name;
    EXPECT_EQ(facts.video.native_total_frames, c.frames) << c.name;
    EXPECT_EQ(facts.video.total_frames, c.frames) << c.name;
  }
  // An audio file's container duration makes no video.
  EXPECT_EQ(parse_media_facts("[STREAM]\ncodec_type=audio\n[/STREAM]\n[FORMAT]\nduration=3.0\n[/FORMAT]\n")
                .video.total_frames,
            0);

  test::TempDir dir;
  for (const char* name : {"picture.mkv", "picture and sound.mkv"}) {
    std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=size=64x36:rate=30:duration=1"};
    if (std::string(name).find("sound") != std::string::npos) {
      args.insert(args.end(), {"-f", "lavfi", "-i", "sine=duration=1.5"});
    }
    args.push_back(dir.file(name));
    test::ffmpeg(args);
    const MediaFacts facts = probe_media_facts(dir.file(name));
    EXPECT_EQ(get_video_info(dir.file(name)).total_frames, 0) << name << ": the stream tells no length";
    EXPECT_EQ(facts.video.native_total_frames, 30) << name;  // not the 1.5 s of the sound
    EXPECT_EQ(facts.claimed_frames, 0) << name;
  }
}

// A file whose header claims more data than the file holds, as a copy that
// stopped part-way leaves it, is counted; only then is a second run made.
TEST(MediaFacts, ASizeBelowWhatTheBitRatesClaimMayMeanAFileCutShort) {
  struct Case {
    const char* name;
    std::string output;
    bool may_be_cut_short;
  };
  const std::string video = "[STREAM]\ncodec_type=video\nduration=4.000000\nbit_rate=320000\n[/STREAM]\n";
  const std::string audio = "[STREAM]\ncodec_type=audio\nduration=4.000000\nbit_rate=64000\n[/STREAM]\n";
  const Case cases[] = {
      {"whole", video + audio + "[FORMAT]\nsize=197251\n[/FORMAT]\n", false},
      {"just the data", video + audio + "[FORMAT]\nsize=192000\n[/FORMAT]\n", false},
      {"the audio's data missing", video + audio + "[FORMAT]\nsize=170000\n[/FORMAT]\n", true},
      {"half", video + "[FORMAT]\nsize=80000\n[/FORMAT]\n", true},
      {"no bit rates", "[STREAM]\nduration=4.0\nbit_rate=N/A\n[/STREAM]\n[FORMAT]\nsize=10\n[/FORMAT]\n",
       false},
      {"no size", video + "[FORMAT]\nsize=N/A\n[/FORMAT]\n", false},
      {"no duration", "[STREAM]\nduration=N/A\nbit_rate=320000\n[/STREAM]\n[FORMAT]\nsize=10\n[/FORMAT]\n",
       false},
  };
  for (const Case& c : cases) EXPECT_EQ(may_be_cut_short(c.output), c.may_be_cut_short) << c.name;
}

TEST(MediaFacts, APacketThatEndsAtTheEndOfAFileCutShortIsNotWhole) {
  WholePacketCounter counter(1000);
  const std::string output = "size=300\npos=48\nsize=400\npos=348\nsize=252\npos=748\n";
  // In pieces that split lines and numbers.
  for (std::size_t at = 0; at < output.size(); at += 7) counter.feed(std::string_view(output).substr(at, 7));
  EXPECT_EQ(counter.count(), 2);
  WholePacketCounter unplaced(1000);
  unplaced.feed("size=300\npos=N/A\n");
  EXPECT_EQ(unplaced.count(), 1);
}

// The frames of a file cut short are those whole in it, as many as a decoder
// still gets from it.
TEST(MediaFacts, AFileCutShortCountsOnlyTheFramesInIt) {
  test::TempDir dir;
  const std::string whole = dir.file("whole.mp4");
  test::make_video(whole, "25", 4.0, {"-movflags", "+faststart"});
  const auto size = std::filesystem::file_size(whole);
  for (const double share : {0.6, 0.95}) {
    const std::string cut = dir.file("cut" + std::to_string(share) + ".mp4");
    std::filesystem::copy_file(whole, cut);
    std::filesystem::resize_file(cut, static_cast<std::uintmax_t>(static_cast<double>(size) * share));
    const MediaFacts facts = probe_media_facts(cut);
    EXPECT_EQ(facts.claimed_frames, 100) << share;
    // What ffmpeg itself decodes from the file, the cut-off frame aside.
    const std::string decoded =
        test::run({"ffprobe", "-v", "quiet", "-count_frames", "-select_streams", "v:0", "-show_entries",
                   "stream=nb_read_frames", "-of", "default=nw=1:nk=1", cut});
    const long long frames = std::stoll(decoded);
    EXPECT_GE(facts.video.native_total_frames, frames - 1) << share;
    EXPECT_LE(facts.video.native_total_frames, frames) << share;
    EXPECT_LT(facts.video.native_total_frames, 100) << share;
    EXPECT_EQ(facts.video.total_frames, facts.video.native_total_frames) << share;
  }
  const MediaFacts intact = probe_media_facts(whole);
  EXPECT_EQ(intact.claimed_frames, 0);
  EXPECT_EQ(intact.video.native_total_frames, 100);
}

// ffprobe's answer is read up to a limit: past it the probe ends, naming the
// file, before its memory grows.
TEST(MediaFacts, AnAnswerWithoutEndIsCutOffWithAClearFailure) {
  test::TempDir dir;
  const std::string ffprobe = dir.file("ffprobe");
  {
    std::ofstream script(ffprobe);
    script << "#!/bin/sh\nexec yes TAG:timecode=01:00:00:00\n";
  }
  std::filesystem::permissions(ffprobe, std::filesystem::perms::owner_all);
  const ToolLocator flooding = [&](std::string_view) { return ffprobe; };
  try {
    probe_media_facts(dir.file("clip.mp4"), flooding);
    FAIL() << "expected a failure";
  } catch (const KestrunError& error) {
    EXPECT_EQ(error.kind(), ErrorKind::called_process);
    EXPECT_THAT(error.what(), ::testing::HasSubstr("cannot probe \"" + dir.file("clip.mp4") + "\""));
    EXPECT_THAT(error.what(), ::testing::HasSubstr("\"ffprobe\" wrote more than 16777216 bytes of output"));
  }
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
