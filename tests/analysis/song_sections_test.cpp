#include "analysis/song_sections.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <stdexcept>

#include "analysis/song_spectra.h"
#include "app/core/errors.h"
#include "dsp/section_signals.h"
#include "media/audio_decode.h"
#include "support/test_support.h"

namespace kestrun {
namespace {

using test::LogLines;

TEST(SongSections, SegmentCountFollowsTheTargetAndTheLength) {
  struct Case {
    long long frames;
    int target;
    int expected;
  };
  const std::vector<Case> cases = {
      {0, 5, 2},   {99, 5, 2},   {100, 5, 2},  {150, 5, 3}, {299, 5, 5},
      {300, 5, 6}, {9000, 5, 6}, {9000, 1, 2}, {300, 2, 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detail::section_segment_count(c.frames, c.target), c.expected)
        << c.frames << " frames, target " << c.target;
  }
}

// Segments of one second or less are dropped, not merged: the list may have
// gaps and need not start at 0.
TEST(SongSections, SectionsAreTheSegmentsLongerThanOneSecond) {
  struct Case {
    const char* name;
    std::vector<double> boundaries;
    std::vector<SongSection> expected;
  };
  const std::vector<Case> cases = {
      {"all long", {0.0, 8.0, 16.0, 24.0}, {{0.0, 8.0}, {8.0, 16.0}, {16.0, 24.0}}},
      {"exactly one second and half a second dropped",
       {0.0, 8.0, 9.0, 16.0, 16.5, 24.0},
       {{0.0, 8.0}, {9.0, 16.0}, {16.5, 24.0}}},
      {"short first segment", {0.0, 0.9, 2.0}, {{0.9, 2.0}}},
      {"just over one second", {0.0, 1.0000001}, {{0.0, 1.0000001}}},
      {"a file of one second", {0.0, 0.5, 1.0}, {}},
      {"duration only", {3.0}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(detail::sections_between(c.boundaries), c.expected) << c.name;
}

TEST(SongSections, LogLineListsEverySection) {
  EXPECT_EQ(detail::sections_log_line({}), "Detected 0 sections: ");
  EXPECT_EQ(detail::sections_log_line({{0.0, 8.04}, {9.26, 16.0}}),
            "Detected 2 sections: 0.0-8.0s, 9.3-16.0s");
}

// The song's boundaries are librosa's for the same features: 13 MFCCs over
// 12 chroma rows, six segments (target 5 + 1 for 1034 frames).
TEST(SongSections, ThreePartSongMatchesLibrosaSegmentation) {
  const auto& signals = test::section_signals();
  const auto expected_frames =
      test::section_reference("sections:6:" + signals.three_parts)["boundaries"].get<std::vector<int>>();
  const AudioSignal signal = decode_audio(signals.three_parts, 22050);
  std::vector<double> boundaries;
  for (int f : expected_frames) boundaries.push_back(f * 512.0 / 22050.0);
  boundaries.push_back(signal.duration_s());

  LogLines log;
  const std::vector<SongSection> sections = detect_song_sections(signal, 5, log.sink());
  EXPECT_EQ(sections, detail::sections_between(boundaries));
  EXPECT_EQ(log.lines, std::vector<std::string>{detail::sections_log_line(sections)});
  // The chroma of the song's spectra, tuned from their magnitude, gives the same sections.
  const SongSpectra spectra = compute_song_spectra(signal);
  ASSERT_TRUE(spectra.chroma.has_value());
  EXPECT_EQ(detect_song_sections(signal, 5, *spectra.chroma), sections);

  // The parts change at 8 s and 16 s; a section starts or ends at each.
  for (double change : {8.0, 16.0}) {
    const bool found = std::any_of(sections.begin(), sections.end(), [&](const SongSection& s) {
      return std::abs(s.start - change) < 0.1 || std::abs(s.end - change) < 0.1;
    });
    EXPECT_TRUE(found) << "no section boundary near " << change
                       << " s: " << detail::sections_log_line(sections);
  }
}

TEST(SongSections, ASignalOfOneSecondHasNoSection) {
  LogLines log;
  const AudioSignal one_second{std::vector<float>(22050, 0.1F), 22050};
  EXPECT_TRUE(detect_song_sections(one_second, 5, log.sink()).empty());
  EXPECT_EQ(log.lines, std::vector<std::string>{"Detected 0 sections: "});
}

// A failure gives one section over the whole signal, with the reason logged.
TEST(SongSections, AFailureGivesOneSectionOverTheWholeSignal) {
  AudioSignal broken{std::vector<float>(3 * 22050, 0.1F), 22050};
  broken.samples[30000] = std::numeric_limits<float>::quiet_NaN();
  LogLines log;
  EXPECT_EQ(detect_song_sections(broken, 5, log.sink()), (std::vector<SongSection>{{0.0, 3.0}}));
  ASSERT_EQ(log.lines.size(), 1U);
  EXPECT_EQ(log.lines[0].rfind("Section detection failed: ", 0), 0U) << log.lines[0];
  EXPECT_NE(log.lines[0].find("not finite"), std::string::npos) << log.lines[0];

  // Nothing is logged without a sink.
  EXPECT_EQ(detect_song_sections(broken, 5), (std::vector<SongSection>{{0.0, 3.0}}));
  // A chroma of the wrong shape is the caller's mistake, not the song's.
  const Eigen::MatrixXf thirteen_rows = Eigen::MatrixXf::Zero(13, 130);
  EXPECT_THROW(detect_song_sections(broken, 5, thirteen_rows), std::invalid_argument);
}

TEST(SongSections, FileIsDecodedAtTheAnalysisRate) {
  test::TempDir dir;
  const std::string song = dir.file("two.wav");
  test::make_expr_wav(song, "if(lt(t,1.5),0.3*sin(2*PI*440*t),0.3*(random(0)*2-1))", 3.0, 44100);
  LogLines from_file;
  LogLines from_samples;
  EXPECT_EQ(detect_song_sections(song, 5, from_file.sink()),
            detect_song_sections(decode_audio(song, 22050), 5, from_samples.sink()));
  EXPECT_EQ(from_file.lines, from_samples.lines);
}

// A file that cannot be decoded has no duration either: after the failure
// line the failure goes on to the job.
TEST(SongSections, AnUndecodableFileLogsAndThenFails) {
  test::TempDir dir;
  const std::string song = dir.file("not audio.wav");
  std::ofstream(song) << "plain text";
  LogLines log;
  try {
    detect_song_sections(song, 5, log.sink());
    FAIL() << "no failure";
  } catch (const KestrunError& error) {
    EXPECT_EQ(error.kind(), ErrorKind::audio_decode);
    EXPECT_NE(std::string(error.what()).find(song), std::string::npos) << error.what();
  }
  ASSERT_EQ(log.lines.size(), 1U);
  EXPECT_EQ(log.lines[0].rfind("Section detection failed: ", 0), 0U) << log.lines[0];
}

}  // namespace
}  // namespace kestrun
