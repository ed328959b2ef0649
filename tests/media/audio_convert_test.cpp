/*
 * Checks how a song becomes a WAV file beside it and how a segment is cut from a song. Most of the
 * tests run the real ffmpeg in a temporary folder and read the results back with get_audio_info.
 * Log output goes through a Lines object, so the exact wording of the messages is part of what is
 * checked. A conversion that fails returns the song's own path and logs a warning, while a cut
 * that fails throws.
 */
#include "media/audio_convert.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/core/errors.h"
#include "media/stream_info.h"
#include "support/test_support.h"

namespace kestrun {
namespace {

namespace fs = std::filesystem;

struct Lines {
  std::vector<std::string> lines;
  // The sink holds a pointer to this object, so the Lines must outlive each sink it hands out and
  // stay at the same address.
  LogSink sink() {
    return [this](const std::string& line) { lines.push_back(line); };
  }
};

TEST(TemporaryFileNames, SitBesideTheSong) {
  EXPECT_EQ(converted_wav_path("/music/party.mp3"), "/music/party_ks.wav");
  // Fractions of a second leave the name, so 12.5 to 47.25 gives seg12-47.
  EXPECT_EQ(segment_file_path("/music/party_ks.wav", 12.5, 47.25), "/music/party_ks_seg12-47.wav");
  EXPECT_EQ(segment_file_path("/music/party.mp3", 12.5, 47.25), "/music/party_seg12-47.wav");
  EXPECT_EQ(segment_file_path("/music/party_ks.wav", 0.0, 60.0), "/music/party_ks_seg0-60.wav");
  // Only the file name's extension is replaced, never a dot in a folder name.
  EXPECT_EQ(converted_wav_path("/music/v1.2/live.at.home.flac"), "/music/v1.2/live.at.home_ks.wav");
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
  EXPECT_EQ(info.sample_rate, 44100);
  // ffmpeg's sine source is mono, so two channels here show that the conversion sets the channel
  // count itself.
  EXPECT_EQ(info.channels, 2);
}

TEST_F(WithFfmpeg, LeavesWavSongsAsTheyAre) {
  // The capital extension checks that letter case does not matter when a WAV is recognised.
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
  // From 0.5 to 2.0 gives 1.5 s, so the second number is an end time; read as a length it would
  // give 2.0 s.
  EXPECT_NEAR(info.duration_s, 1.5, 0.01);
  EXPECT_EQ(info.channels, 1);  // the channel count is kept
  EXPECT_EQ(info.sample_rate, 44100);

  EXPECT_THROW(cut_segment(dir_.file("missing.wav"), 0.5, 2.0, segment, system_tool_locator()), KestrunError);
}

}  // namespace
}  // namespace kestrun
