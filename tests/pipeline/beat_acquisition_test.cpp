/*
 * Checks how a song becomes a list of beat times: conversion to WAV, an optional cut to a segment,
 * beat tracking with a fallback, and bar times taken from the beats. The small functions run on
 * regular beat lists, the file operations run ffmpeg on generated tones, and BeatStage drives
 * stage_beats from song to beat grid. FakeNeural takes the neural tracker's place, so beats follow
 * the script and not the sound. Many log lines are checked by position, so a message added or
 * moved in the tested code shifts the indices used here.
 */
#include "pipeline/beat_acquisition.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/core/errors.h"
#include "media/stream_info.h"
#include "support/test_support.h"

namespace kestrun {
namespace {

namespace fs = std::filesystem;

// The path is noted before a scripted failure is thrown, so it can be read in either case. A
// successful call returns a copy of the result, which lets the same object be asked again.
class FakeNeural : public NeuralBeatTracker {
 public:
  explicit FakeNeural(TrackedBeats result, bool fail = false) : result_(std::move(result)), fail_(fail) {}
  TrackedBeats track(const std::string& path) override {
    tracked_path = path;
    if (fail_) throw KestrunError("ModelUnavailable", "no weights");
    return result_;
  }
  std::string tracked_path;

 private:
  TrackedBeats result_;
  bool fail_;
};

struct Lines {
  std::vector<std::string> lines;
  // The returned function keeps a pointer to this object, so the object must stay in place and
  // outlive it.
  LogSink sink() {
    return [this](const std::string& line) { lines.push_back(line); };
  }
};

std::vector<double> regular_beats(int count, double period, double start = 0.0) {
  std::vector<double> beats;
  // Multiplying avoids the rounding error that repeated adding would build up. With a period of
  // 0.5 the values are exact doubles, which is why tests can compare them with ==.
  for (int i = 0; i < count; ++i) beats.push_back(start + i * period);
  return beats;
}

TEST(TemporaryFileNames, SitBesideTheSong) {
  EXPECT_EQ(converted_wav_path("/music/party.mp3"), "/music/party_ks.wav");
  // The name keeps only whole seconds, 12.5 as 12 and 47.25 as 47, so two segments of a song that
  // differ only in the fractions share a file name.
  EXPECT_EQ(segment_file_path("/music/party_ks.wav", 12.5, 47.25), "/music/party_ks_seg12-47.wav");
  EXPECT_EQ(segment_file_path("/music/party.mp3", 12.5, 47.25), "/music/party_seg12-47.wav");
  EXPECT_EQ(segment_file_path("/music/party_ks.wav", 0.0, 60.0), "/music/party_ks_seg0-60.wav");
  // Only the file name's extension is replaced, never a dot in a folder name.
  EXPECT_EQ(converted_wav_path("/music/v1.2/live.at.home.flac"), "/music/v1.2/live.at.home_ks.wav");
}

TEST(AcquireBeats, UsesTheNeuralTrackerWhenItGivesTwoBeatsOrMore) {
  FakeNeural neural({{0.5, 1.0, 1.5}, {0.5}});
  Lines log;
  const auto tracked = acquire_beats("/a.wav", neural, [](const std::string&) -> std::vector<double> {
    ADD_FAILURE() << "fallback must not run";
    return {};
  }, log.sink());
  EXPECT_EQ(tracked.beats.size(), 3U);
  EXPECT_EQ(neural.tracked_path, "/a.wav");
  ASSERT_EQ(log.lines.size(), 2U);
  EXPECT_TRUE(log.lines[0].ends_with("(DNN)..."));
  EXPECT_EQ(log.lines[1], "✓ Beat This!: 3 beats, 1 downbeats");
}

TEST(AcquireBeats, FallsBackWithEveryFourthBeatAsDownbeat) {
  // Both ways to reach the fallback: a result with fewer than two beats, and an exception, whose
  // kind and message end up in the warning.
  const struct {
    FakeNeural neural;
    const char* warning_part;
  } cases[] = {
      {FakeNeural({{0.5}, {}}), "DNN returned only 1 beats"},
      {FakeNeural({}, true), "ModelUnavailable: no weights"},
  };
  // Taken by value because the table is const while acquire_beats needs a tracker it can call
  // track on, which is not a const method.
  for (auto c : cases) {
    Lines log;
    const auto tracked = acquire_beats("/a.wav", c.neural, [](const std::string&) {
      return regular_beats(10, 0.5);
    }, log.sink());
    // Ten beats half a second apart, of which numbers 0, 4 and 8 are kept: 0.0, 2.0 and 4.0.
    EXPECT_EQ(tracked.downbeats, (std::vector<double>{0.0, 2.0, 4.0}));
    ASSERT_EQ(log.lines.size(), 3U);
    EXPECT_NE(log.lines[1].find(c.warning_part), std::string::npos) << log.lines[1];
    EXPECT_EQ(log.lines[2], "Fallback beat tracker: 10 beats, 3 downbeats");
  }
}

TEST(AcquireBeats, AFailingFallbackEndsTheJob) {
  // With the neural tracker failing too, nothing is left to try, so the fallback's exception must
  // reach the caller.
  FakeNeural neural({}, true);
  Lines log;
  EXPECT_THROW(acquire_beats("/a.wav", neural, [](const std::string&) -> std::vector<double> {
    throw KestrunError("AudioDecodeError", "cannot decode");
  }, log.sink()), KestrunError);
}

TEST(SongSegment, IsUsedOnlyWhenItLeavesOutMoreThanThreeTenths) {
  // The two ends are judged separately: 0.2 s off both sides is 0.4 s in total and still counts as
  // the whole song, while 0.31 s at the start alone is enough. Empty or reversed bounds also mean
  // that no segment is used.
  const struct {
    double start, end, full;
    bool used;
  } cases[] = {
      {0.0, 180.0, 180.0, false},  {0.2, 179.8, 180.0, false}, {0.31, 180.0, 180.0, true},
      {0.0, 179.6, 180.0, true},   {0.0, 60.0, 180.0, true},   {50.0, 50.0, 180.0, false},
      {60.0, 10.0, 180.0, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(segment_is_used(c.start, c.end, c.full), c.used) << c.start << " " << c.end;
  }
  // The start is included and the end is not, and times are counted from the start: 1.0 and 1.5
  // become 0.0 and 0.5, while 2.0 is dropped.
  EXPECT_EQ(times_in_segment({0.5, 1.0, 1.5, 2.0}, 1.0, 2.0), (std::vector<double>{0.0, 0.5}));
}

TEST(BarTimes, EveryNthBeatForTheTimeSignature) {
  const auto beats = regular_beats(10, 0.5);
  // The upper number is the step: 3/4 takes beats 0, 3, 6 and 9, and 7/4 takes 0 and 7. The last
  // bar may be incomplete.
  EXPECT_EQ(bar_times_for(beats, "3/4"), (std::vector<double>{0.0, 1.5, 3.0, 4.5}));
  EXPECT_EQ(bar_times_for(beats, "4/4"), (std::vector<double>{0.0, 2.0, 4.0}));
  EXPECT_EQ(bar_times_for(beats, "7/4"), (std::vector<double>{0.0, 3.5}));
  EXPECT_TRUE(bar_times_for({}, "4/4").empty());
}

class WithFfmpeg : public ::testing::Test {
 protected:
  test::TempDir dir_;
  Lines log_;
};

TEST_F(WithFfmpeg, ConvertsASongToWavBesideIt) {
  const std::string song = dir_.file("party é.mp3");
  test::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=1", song});
  const std::string analysed = convert_song_to_wav(song, system_tool_locator(), log_.sink());
  EXPECT_EQ(analysed, dir_.file("party é_ks.wav"));
  EXPECT_EQ(log_.lines, std::vector<std::string>{"Audio decoded to WAV via ffmpeg (robust beat detection + analysis)"});
  const AudioInfo info = get_audio_info(analysed);
  // ffmpeg's sine source is mono, so the two channels show that the conversion sets its own output
  // format.
  EXPECT_EQ(info.sample_rate, 44100);
  EXPECT_EQ(info.channels, 2);
}

TEST_F(WithFfmpeg, LeavesWavSongsAsTheyAre) {
  // The upper-case extension checks that a WAV file is recognised whatever its case.
  const std::string song = dir_.file("loud.WAV");
  test::make_tone(song, 0.5);
  EXPECT_EQ(convert_song_to_wav(song, system_tool_locator(), log_.sink()), song);
  EXPECT_TRUE(log_.lines.empty());
  EXPECT_FALSE(fs::exists(dir_.file("loud_ks.wav")));
}

TEST_F(WithFfmpeg, AFailedConversionWarnsAndKeepsTheSong) {
  const std::string song = dir_.file("broken.mp3");
  std::ofstream(song) << "this is not audio";
  EXPECT_EQ(convert_song_to_wav(song, system_tool_locator(), log_.sink()), song);
  ASSERT_EQ(log_.lines.size(), 1U);
  EXPECT_EQ(log_.lines[0], "⚠ Audio→WAV conversion failed (ffmpeg exit status 1) — using original; some formats may not load");

  // Cleared so that index 0 below is the warning of the second attempt, where the program cannot
  // be started at all.
  log_.lines.clear();
  const ToolLocator missing = [](std::string_view) { return std::string("/nonexistent/ffmpeg"); };
  EXPECT_EQ(convert_song_to_wav(song, missing, log_.sink()), song);
  EXPECT_EQ(log_.lines[0], "⚠ Audio→WAV conversion failed (ToolStartError) — using original; some formats may not load");
}

TEST_F(WithFfmpeg, CutsTheSegmentOrFails) {
  const std::string song = dir_.file("song.wav");
  test::make_tone(song, 3.0, 1);
  const std::string segment = segment_file_path(song, 0.5, 2.0);
  cut_segment(song, 0.5, 2.0, segment, system_tool_locator());
  const AudioInfo info = get_audio_info(segment);
  EXPECT_NEAR(info.duration_s, 1.5, 0.01);
  EXPECT_EQ(info.channels, 1);  // the channel count is kept
  EXPECT_EQ(info.sample_rate, 44100);

  // Unlike a failed conversion, a failed cut has no fallback to the uncut song: it throws.
  EXPECT_THROW(cut_segment(dir_.file("missing.wav"), 0.5, 2.0, segment, system_tool_locator()), KestrunError);
}

// The whole beat stage on a real song, with a scripted neural tracker.
class BeatStage : public ::testing::Test {
 protected:
  // Supplies scripted bounds and records the log; the dialog and finish callbacks do nothing.
  struct Host : JobHost {
    void log(const std::string& line) override { lines.push_back(line); }
    SegmentBounds segment_bounds() override { return bounds; }
    void show_post_export_dialog(const std::string&, int) override {}
    void job_finished() override {}
    std::vector<std::string> lines;
    SegmentBounds bounds;
  };

  void run_stage(SegmentBounds bounds, std::vector<double> neural_beats) {
    host_.bounds = bounds;
    // The factory stays in services_ after this function returns, so it captures the beats by
    // value.
    services_.make_neural_tracker = [neural_beats] {
      return std::make_unique<FakeNeural>(TrackedBeats{neural_beats, {}});
    };
    settings_.audio_path = song_;
    JobContext job{settings_, host_, usage_, services_, JobRandom{}, JobData{}};
    // The stage runs alone here, so the song's length and the frame rate are filled in before the
    // call. The job is local, so its data is copied to data_ for the tests to read.
    job.data.analysed_duration_s = get_audio_info(song_).duration_s;
    job.data.timeline_fps = 25.0;
    stage_beats(job);
    data_ = job.data;
  }

  void SetUp() override {
    song_ = dir_.file("song.mp3");
    test::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=8", song_});
  }

  test::TempDir dir_;
  std::string song_;
  Host host_;
  NullUsageReporter usage_;
  JobServices services_;
  GenerationSettings settings_;
  JobData data_;
};

TEST_F(BeatStage, WholeSongGetsAGridToTheEnd) {
  // An end far past the song counts as the whole song. The scripted beats cover only 1.0 to 4.5 s,
  // but the grid extends their 500 ms spacing both ways: 0.0 to 8.0 s is 16 steps, hence 17 beats.
  run_stage({0.0, 1e9}, regular_beats(8, 0.5, 1.0));
  EXPECT_EQ(data_.analysed_audio, dir_.file("song_ks.wav"));
  ASSERT_EQ(host_.lines.size(), 5U);
  EXPECT_EQ(host_.lines[3], "BPM: 120.00 | Beats: 8 | Downbeats: 0");
  EXPECT_TRUE(host_.lines[4].starts_with("Beat grid: 17 equidistant beats @ 500ms (120.0 BPM), phase 0ms")) << host_.lines[4];
  EXPECT_EQ(data_.beat_times.size(), 17U);
  EXPECT_FALSE(data_.segment);
}

TEST_F(BeatStage, ASegmentCutsTheAnalysedAudioAndShiftsTheBeats) {
  // Beats run from 1.0 to 7.5 s. Those from 2.0 up to but not including 6.5 are 2.0 to 6.0, nine
  // in number, and the shift by 2.0 puts the first at zero. The extra segment message moves the
  // BPM line from index 3 to 4.
  run_stage({2.0, 6.5}, regular_beats(14, 0.5, 1.0));
  EXPECT_EQ(data_.analysed_audio, dir_.file("song_ks_seg2-6.wav"));
  EXPECT_TRUE(fs::exists(data_.analysed_audio));
  EXPECT_DOUBLE_EQ(data_.analysed_duration_s, 4.5);
  ASSERT_GE(host_.lines.size(), 5U);
  EXPECT_EQ(host_.lines[3], "Audio segment: 2.0s → 6.5s = 4.5s, 9 beats");
  EXPECT_EQ(host_.lines[4], "BPM: 120.00 | Beats: 9 | Downbeats: 0");
  EXPECT_DOUBLE_EQ(data_.beat_times.front(), 0.0);
}

}  // namespace
}  // namespace kestrun
