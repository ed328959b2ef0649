/*
 * Checks two decisions about a job's input clips: which paths repeat an earlier file, and what use
 * a clip has given its probed facts. The first test compares index lists from real files in a
 * temporary directory. The second runs a table of facts through clip_use and feeds the resulting
 * use to the log line, the reason and the left-out check, so all of them must agree.
 */
#include "pipeline/clip_use.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/test_support.h"

namespace kestrun {
namespace {

// A file is used once, at its first place, whichever way its path is spelled.
TEST(ClipUse, EveryLaterCopyOfAFilePointsAtItsFirstPlace) {
  test::TempDir dir;
  for (const char* name : {"a.mp4", "b.mp4"}) std::ofstream(dir.file(name)) << "x";
  std::filesystem::create_symlink(dir.file("b.mp4"), dir.file("link to b.mp4"));
  const std::vector<std::string> paths = {
      dir.file("a.mp4"),    (dir.path() / "." / "a.mp4").string(),
      dir.file("b.mp4"),    dir.file("link to b.mp4"),
      dir.file("a.mp4"),    dir.file("gone.mp4"),
      dir.file("gone.mp4"), dir.file("also gone.mp4"),
  };
  // Each entry is the index of the file's first place, or nullopt at that first place. The symlink
  // at index 3 gives 2, and the second gone.mp4 gives 5 although no such file exists.
  const std::vector<std::optional<std::size_t>> expected = {
      std::nullopt, 0, std::nullopt, 2, 0, std::nullopt, 5, std::nullopt,
  };
  EXPECT_EQ(earlier_copies(paths), expected);
  EXPECT_TRUE(earlier_copies({}).empty());
}

// With claimed left at 0, a clip of 100 frames still counts as whole; 40 read against 100 claimed
// is cut short.
MediaFacts video_facts(long long frames, long long claimed = 0) {
  MediaFacts facts;
  facts.has_video_stream = true;
  facts.video.native_fps = 25.0;
  facts.video.native_total_frames = frames;
  facts.claimed_frames = claimed;
  return facts;
}

TEST(ClipUse, WhatTheProbeFoundDecidesTheUseAndTheLogLineSaysWhy) {
  test::TempDir dir;
  const std::string path = dir.file("clip.mp4");
  std::ofstream(path) << "x";
  MediaFacts sound_only;
  sound_only.audio.duration_s = 3.0;
  const struct {
    const char* name;
    MediaFacts facts;
    ClipUse use;
    std::optional<std::string> line;
  } cases[] = {
      {"whole", video_facts(100), ClipUse::whole, std::nullopt},
      {"cut short", video_facts(40, 100), ClipUse::cut_short,
       "⚠ Clip cut short, only its first 40 of 100 frames are in the file and used: " + path},
      {"a video stream without frames", video_facts(0), ClipUse::no_video_frames,
       "⚠ Clip left out, no video frames could be read: " + path},
      {"no video stream", sound_only, ClipUse::no_video_frames,
       "⚠ Clip left out, no video frames could be read: " + path},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ClipUse use = clip_use(path, c.facts);
    EXPECT_EQ(use, c.use);
    EXPECT_EQ(clip_use_log_line(use, c.facts, path), c.line);
    // A clip cut short stays in use, with a warning.
    EXPECT_EQ(left_out(use), c.use == ClipUse::no_video_frames);
    EXPECT_EQ(clip_use_reason(use, c.facts).empty(), c.use == ClipUse::whole);
  }
  // No table row yields these two uses, so they are passed in directly; their log lines need only
  // the path, hence the empty facts.
  EXPECT_TRUE(left_out(ClipUse::repeated));
  EXPECT_TRUE(left_out(ClipUse::unreadable));
  EXPECT_EQ(clip_use_log_line(ClipUse::repeated, {}, path),
            "⚠ Clip given more than once, used once: " + path);
  EXPECT_EQ(clip_use_log_line(ClipUse::unreadable, {}, path),
            "⚠ Clip left out, cannot be read (permission denied): " + path);
}

}  // namespace
}  // namespace kestrun
