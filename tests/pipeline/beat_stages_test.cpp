#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "app/core/errors.h"
#include "dsp/chord_changes.h"
#include "dsp/mel.h"
#include "dsp/onset.h"
#include "media/stream_info.h"
#include "pipeline/job_stages.h"
#include "pipeline/recording_host.h"
#include "support/test_support.h"

namespace kestrun {
namespace {

namespace fs = std::filesystem;

class FakeNeural : public NeuralBeatTracker {
 public:
  explicit FakeNeural(TrackedBeats result, bool fail = false, bool ready = true)
      : result_(std::move(result)), fail_(fail), ready_(ready) {}
  TrackedBeats track(const AudioSignal& signal) override {
    tracked_seconds = signal.duration_s();
    if (fail_) throw KestrunError(ErrorKind::model_unavailable, "no weights");
    return result_;
  }
  bool ready() const override { return ready_; }
  std::string model_name() const override { return "fake_model"; }
  double tracked_seconds = 0.0;

 private:
  TrackedBeats result_;
  bool fail_;
  bool ready_;
};

using test::regular_beats;

// The whole beat stage on a real song, with a scripted neural tracker.
class BeatStage : public ::testing::Test {
 protected:
  void run_stage(SegmentBounds bounds, std::vector<double> neural_beats) {
    host_.segment = bounds;
    services_.make_neural_tracker = [neural_beats, ready = neural_ready_] {
      return std::make_unique<FakeNeural>(TrackedBeats{neural_beats, {}}, !ready, ready);
    };
    settings_.audio_path = song_;
    JobContext job{settings_, host_, usage_, services_, JobRandom{}, JobData{}};
    job.data.song_duration_s = get_audio_info(song_).duration_s;
    job.data.analysed_duration_s = job.data.song_duration_s;
    job.data.timeline_fps = 25.0;
    stage_beats(job);
    data_ = job.data;
  }

  void SetUp() override {
    song_ = dir_.file("song.mp3");
    test::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=8", song_});
  }

  bool neural_ready_ = true;  // false: its model is missing, and it fails
  test::TempDir dir_;
  std::string song_;
  test::RecordingHost host_;
  NullUsageReporter usage_;
  JobServices services_;
  GenerationSettings settings_;
  JobData data_;
};

// The song is decoded once, straight to the analysis rate; no file is written
// beside it.
TEST_F(BeatStage, WholeSongGetsAGridToTheEnd) {
  run_stage({0.0, 1e9}, regular_beats(8, 0.5, 1.0));
  EXPECT_EQ(data_.analysed_audio, song_);
  ASSERT_TRUE(data_.analysed_signal);
  EXPECT_EQ(data_.analysed_signal->sample_rate, 22050);
  EXPECT_NEAR(data_.analysed_signal->duration_s(), 8.0, 0.05);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1);
  EXPECT_EQ(host_.lines[0], "Audio decoded to WAV via ffmpeg (robust beat detection + analysis)");
  ASSERT_EQ(host_.lines.size(), 5U);
  EXPECT_EQ(host_.lines[3], "BPM: 120.00 | Beats: 8 | Downbeats: 0");
  EXPECT_TRUE(host_.lines[4].starts_with("Beat grid: 17 equidistant beats @ 500ms (120.0 BPM), phase 0ms"))
      << host_.lines[4];
  EXPECT_EQ(data_.beat_times.size(), 17U);
  EXPECT_FALSE(data_.segment);
  // The report keeps the tracked beats and the grid beside the grid's beats.
  EXPECT_EQ(data_.detected_beat_times, regular_beats(8, 0.5, 1.0));
  EXPECT_TRUE(data_.standard_beat_times.empty());
  ASSERT_TRUE(data_.grid && data_.grid->accepted);
  EXPECT_DOUBLE_EQ(data_.grid->period_s, 0.5);
  const nlohmann::json report = job_report_json(settings_, data_);
  EXPECT_EQ(report["detected_beat_times"].size(), 8U);
  EXPECT_DOUBLE_EQ(report["grid"]["period_s"].get<double>(), 0.5);
  EXPECT_EQ(report["grid"]["accepted"], true);
  EXPECT_TRUE(report["grid"]["ending"].empty());
  // ... and names the model that tracked them.
  EXPECT_EQ(data_.beat_model, "fake_model");
  EXPECT_EQ(report["beat_model"], "fake_model");
}

TEST_F(BeatStage, AnEndingThatSlowsKeepsItsDetectedBeats) {
  // 25 steady beats, then five at growing intervals: the first of those
  // still keeps to the grid, the other four drift off it.
  song_ = dir_.file("long song.mp3");
  test::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=16", song_});
  std::vector<double> beats = regular_beats(25, 0.5, 0.3);
  for (double interval : {0.53, 0.57, 0.61, 0.65, 0.70}) beats.push_back(beats.back() + interval);
  run_stage({0.0, 1e9}, beats);
  ASSERT_TRUE(data_.grid);
  const std::vector<double> ending(beats.begin() + 26, beats.end());
  EXPECT_EQ(data_.grid->ending, ending);
  // 26 grid beats up to 12.8 s, the four detected ones, then the grid's 15.8 s.
  EXPECT_TRUE(host_.lines[4].starts_with("Beat grid: 27 equidistant beats @ 500ms")) << host_.lines[4];
  EXPECT_EQ(
      host_.lines[5],
      "Beat grid set aside from 13.4s to 15.4s, where the beats leave it — using the 4 detected beats there");
  ASSERT_EQ(data_.beat_times.size(), 31U);
  for (std::size_t i = 0; i < 26; ++i)
    EXPECT_NEAR(data_.beat_times[i], 0.3 + 0.5 * static_cast<double>(i), 1e-9);
  EXPECT_EQ(std::vector<double>(data_.beat_times.begin() + 26, data_.beat_times.begin() + 30), ending);
  EXPECT_NEAR(data_.beat_times[30], 15.8, 1e-9);
  const nlohmann::json report = job_report_json(settings_, data_);
  EXPECT_EQ(report["grid"]["ending"].get<std::vector<double>>(), ending);
}

TEST_F(BeatStage, TheFallbacksStandardBeatsFollowTheSegment) {
  services_.classical_tracker = [](const AudioSignal&, std::optional<FallbackSpectra>) {
    return ClassicalBeats{regular_beats(14, 0.5, 1.0), regular_beats(28, 0.25, 1.0)};
  };
  run_stage({2.0, 6.5}, {});  // the neural tracker gives no beats: the fallback runs
  EXPECT_EQ(data_.detected_beat_times.front(), 0.0);
  EXPECT_EQ(data_.standard_beat_times.size(), 18U);  // 2.0 to 6.25 s
  EXPECT_DOUBLE_EQ(data_.standard_beat_times.front(), 0.0);
  EXPECT_EQ(job_report_json(settings_, data_)["beat_model"], kClassicalBeatModel);
}

// With no model for the neural tracker, the fallback's spectra are made
// while the song decodes: the fallback gets those of the decoded samples. A
// neural tracker that could run but fails leaves the fallback to make its own.
TEST_F(BeatStage, TheFallbacksSpectraAreMadeDuringTheDecodeWhenTheNeuralTrackerCannotRun) {
  std::optional<FallbackSpectra> given;
  services_.classical_tracker = [&given](const AudioSignal&, std::optional<FallbackSpectra> spectra) {
    given = std::move(spectra);
    return ClassicalBeats{regular_beats(14, 0.5, 1.0), {}};
  };
  neural_ready_ = false;
  run_stage({0.0, 1e9}, {});
  ASSERT_TRUE(given);
  const dsp::OnsetParams onset = dsp::beat_onset_params(fallback_beat_params());
  const Eigen::MatrixXf expected = dsp::power_to_db(
      dsp::mel_spectrogram(data_.analysed_signal->samples, kAnalysisSampleRate, onset.stft, onset.mel));
  ASSERT_EQ(given->mel_db.cols(), expected.cols());
  EXPECT_TRUE(given->mel_db.cwiseEqual(expected).all());
  const Eigen::MatrixXf pitch_classes =
      dsp::pitch_class_profile(data_.analysed_signal->samples, kAnalysisSampleRate);
  ASSERT_EQ(given->pitch_classes.cols(), pitch_classes.cols());
  EXPECT_TRUE(given->pitch_classes.cwiseEqual(pitch_classes).all());
  EXPECT_EQ(data_.detected_beat_times, regular_beats(14, 0.5, 1.0));

  given.reset();
  neural_ready_ = true;
  run_stage({0.0, 1e9}, {});
  EXPECT_FALSE(given);
  EXPECT_EQ(data_.detected_beat_times, regular_beats(14, 0.5, 1.0));
}

TEST_F(BeatStage, ASegmentCutsTheAnalysedAudioAndShiftsTheBeats) {
  run_stage({2.0, 6.5}, regular_beats(14, 0.5, 1.0));
  EXPECT_EQ(data_.analysed_signal->samples.size(), 99225U);  // 4.5 s at 22050 Hz
  EXPECT_DOUBLE_EQ(data_.analysed_duration_s, 4.5);
  ASSERT_GE(host_.lines.size(), 5U);
  EXPECT_EQ(host_.lines[3], "Audio segment: 2.0s → 6.5s = 4.5s, 9 beats");
  EXPECT_EQ(host_.lines[4], "BPM: 120.00 | Beats: 9 | Downbeats: 0");
  EXPECT_DOUBLE_EQ(data_.beat_times.front(), 0.0);
}

TEST_F(BeatStage, BoundsBeyondTheSongStayWithinIt) {
  run_stage({6.0, 100.0}, regular_beats(14, 0.5, 1.0));
  ASSERT_TRUE(data_.segment);
  EXPECT_NEAR(data_.segment->end_s, 8.0, 0.05);
  EXPECT_NEAR(data_.analysed_duration_s, 2.0, 0.05);
}

// An MP3's container tells a little more than its audio holds (40.05 s for
// 40 s of sound): the music, and the grid up to its end, last as long as the
// decoded audio.
TEST_F(BeatStage, TheSongLastsAsLongAsItsDecodedAudio) {
  const double probed = get_audio_info(song_).duration_s;
  ASSERT_GT(probed, 8.02);  // as the check that this song shows the difference
  run_stage({0.0, 1e9}, regular_beats(8, 0.5, 1.0));
  EXPECT_DOUBLE_EQ(data_.analysed_signal->duration_s(), 8.0);
  EXPECT_DOUBLE_EQ(data_.song_duration_s, 8.0);
  EXPECT_DOUBLE_EQ(data_.analysed_duration_s, 8.0);
  EXPECT_LE(data_.beat_times.back(), 8.0);
  // A segment's end is held within the decoded audio too.
  run_stage({6.0, probed}, regular_beats(14, 0.5, 1.0));
  ASSERT_TRUE(data_.segment);
  EXPECT_DOUBLE_EQ(data_.segment->end_s, 8.0);
  EXPECT_DOUBLE_EQ(data_.analysed_duration_s, 2.0);
}

// An ffmpeg that gives nothing (here a stand-in that sleeps) is stopped once
// the job's silence limit has passed, and the job ends saying why.
TEST_F(BeatStage, AnFfmpegThatHangsIsStoppedAndEndsTheJob) {
  const std::string ffmpeg = dir_.file("ffmpeg");
  std::ofstream(ffmpeg) << "#!/bin/sh\nexec sleep 30\n";
  fs::permissions(ffmpeg, fs::perms::owner_all);
  services_.tools = [ffmpeg](std::string_view name) {
    return name == "ffmpeg" ? ffmpeg : system_tool_locator()(name);
  };
  services_.child_silence_limit_s = 0.3;
  const auto start = std::chrono::steady_clock::now();
  try {
    run_stage({0.0, 1e9}, regular_beats(8, 0.5));
    FAIL() << "expected the job to end";
  } catch (const KestrunError& error) {
    EXPECT_EQ(std::string(error.what()), "cannot decode audio file \"" + song_ +
                                             "\": \"ffmpeg\" gave no output for 0.3 s and was stopped; it "
                                             "seems to hang");
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(kChildSilenceLimitS, 60.0);  // what the job waits without a test's shorter limit
}

TEST_F(BeatStage, ASongThatCannotBeDecodedWarnsAndEndsTheJob) {
  std::ofstream(song_, std::ios::trunc) << "not audio";
  neural_ready_ = false;  // the spectrogram begun for the fallback is dropped
  EXPECT_THROW(run_stage({0.0, 1e9}, regular_beats(8, 0.5)), KestrunError);
  ASSERT_EQ(host_.lines.size(), 1U);
  EXPECT_EQ(host_.lines[0],
            "⚠ Audio→WAV conversion failed (AudioDecodeError) — using original; some formats may not load");
}

// Songs that give no beats, or far less audio than probed: a warning names
// the cause, and the energy and flow stages still run on what there is.
class NoBeats : public ::testing::Test {
 protected:
  // The beat, energy and flow stages on `song`, with a tracker that hears
  // the given beats.
  JobData run_stages(const std::string& song, std::vector<double> beats) {
    services_.make_neural_tracker = [beats] { return std::make_unique<FakeNeural>(TrackedBeats{beats, {}}); };
    settings_.audio_path = song;
    JobContext job{settings_, host_, usage_, services_, JobRandom{}, JobData{}};
    job.data.song_duration_s = get_audio_info(song).duration_s;
    job.data.analysed_duration_s = job.data.song_duration_s;
    job.data.timeline_fps = 25.0;
    stage_beats(job);
    stage_energy(job);
    stage_flow(job);
    return job.data;
  }

  // The lines of these warnings (the tracker's own fallback line aside).
  std::vector<std::string> warnings() const {
    std::vector<std::string> found;
    for (const auto& line : host_.lines) {
      if (line.starts_with("⚠ No beats") || line.starts_with("⚠ Only")) found.push_back(line);
    }
    return found;
  }

  test::TempDir dir_;
  test::RecordingHost host_;
  NullUsageReporter usage_;
  JobServices services_;
  GenerationSettings settings_;
};

TEST_F(NoBeats, ASilentSongSaysSo) {
  const std::string song = dir_.file("silence.wav");
  test::ffmpeg({"-f", "lavfi", "-i", "anullsrc=r=44100:cl=mono", "-t", "5", song});
  const JobData data = run_stages(song, {});
  EXPECT_EQ(warnings(),
            std::vector<std::string>{"⚠ No beats found (the audio is silent) — the cuts follow no beat"});
  EXPECT_TRUE(data.energy.empty());
  EXPECT_TRUE(data.vocal.empty());
  EXPECT_TRUE(data.buildups.empty());
  const auto flow = std::find(host_.lines.begin(), host_.lines.end(), "Build-ups: 0 | Drops: 0");
  EXPECT_NE(flow, host_.lines.end());
  EXPECT_EQ(data.song_spectra, nullptr);
}

TEST_F(NoBeats, ATruncatedMp3SaysHowLittleCouldBeDecoded) {
  const std::string full = dir_.file("full.mp3");
  test::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=20", "-c:a", "libmp3lame", full});
  // The first 3000 bytes: the header still promises 20 s, a tenth of a second or two decodes.
  std::string bytes(3000, '\0');
  std::ifstream(full, std::ios::binary).read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  const std::string song = dir_.file("cut.mp3");
  std::ofstream(song, std::ios::binary) << bytes;

  run_stages(song, {});
  const auto lines = warnings();
  ASSERT_EQ(lines.size(), 2U) << fmt::format("{}", fmt::join(host_.lines, "\n"));
  EXPECT_TRUE(lines[0].starts_with("⚠ Only 0.")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with(" s of 20.0 s could be decoded — the file may be damaged or cut short"))
      << lines[0];
  EXPECT_TRUE(lines[1].starts_with("⚠ No beats found (only 0.")) << lines[1];
  EXPECT_TRUE(lines[1].ends_with(" s of 20.0 s could be decoded) — the cuts follow no beat")) << lines[1];
}

TEST_F(NoBeats, ASoundingSongWithoutAPulseSaysHowMuchWasHeard) {
  const std::string song = dir_.file("tone.wav");
  test::make_tone(song, 6.0);
  run_stages(song, {});
  EXPECT_EQ(warnings(),
            std::vector<std::string>{"⚠ No beats found (no steady pulse in 6.0 s of audio) — the cuts "
                                     "follow no beat"});

  // With beats, no warning, and the spectra are released after the flow stage.
  host_.lines.clear();
  const JobData data = run_stages(song, regular_beats(10, 0.5, 0.5));
  EXPECT_TRUE(warnings().empty());
  ASSERT_GE(data.beat_times.size(), 10U);
  EXPECT_EQ(data.energy.size(), data.beat_times.size());
  EXPECT_EQ(data.vocal.size(), data.beat_times.size());
  EXPECT_EQ(data.song_spectra, nullptr);
}

}  // namespace
}  // namespace kestrun
