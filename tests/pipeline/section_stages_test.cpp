/*
 * Runs the section stage and then the marker stage on a synthetic song and checks what they leave
 * in the shared job data and in the recorded log. The section stage fills sections and moods, and
 * the marker stage turns the moods into green markers, so the order of the two calls matters. Each
 * table row builds its own settings, host and job, so nothing carries over between the switch
 * combinations except the read-only song.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <random>

#include "pipeline/job_stages.h"
#include "pipeline/recording_host.h"

namespace kestrun {
namespace {

// 12 s at 22050 Hz in three parts of 4 s: a soft A3 tone, loud white noise,
// and a 110 Hz pulse twice a second.
std::shared_ptr<const AudioSignal> three_part_song() {
  constexpr int rate = 22050;
  auto song = std::make_shared<AudioSignal>();
  song->samples.resize(12 * rate);
  // The fixed seed gives the same noise on each run, so the detected sections do not vary between
  // runs.
  std::mt19937 noise(7);
  std::uniform_real_distribution<float> uniform(-0.4F, 0.4F);
  for (std::size_t i = 0; i < song->samples.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    float& x = song->samples[i];
    if (t < 4.0) {
      x = static_cast<float>(0.1 * std::sin(2 * std::numbers::pi * 220 * t));
    } else if (t < 8.0) {
      x = uniform(noise);
    } else {
      // fmod restarts the decay every half second: the envelope falls from 1 to exp(-4), about
      // 0.02, just before the next pulse. Half a second holds 55 whole cycles of 110 Hz, so each
      // pulse starts at a zero of the sine and does not click.
      x = static_cast<float>(0.6 * std::sin(2 * std::numbers::pi * 110 * t) *
                             std::exp(-8 * std::fmod(t, 0.5)));
    }
  }
  return song;
}

// Stage 14 runs when section markers or the mood-driven choice ask for it;
// stage 15 then places one green marker per section, only with section
// markers on.
TEST(SectionStage, RunsWhenEitherSwitchAsksAndFeedsTheGreenMarkers) {
  struct Case {
    const char* name;
    bool section_markers;
    bool auto_mood;
    bool runs;
  };
  const std::vector<Case> cases = {
      {"section markers (default)", true, false, true},
      {"auto mood only", false, true, true},
      {"both", true, true, true},
      {"neither", false, false, false},
  };
  const auto song = three_part_song();
  for (const auto& c : cases) {
    GenerationSettings settings;
    settings.section_markers_var = c.section_markers;
    settings.auto_mood_var = c.auto_mood;
    // With bar and subdivision markers off, the marker list can hold section markers alone and be
    // compared with the moods one to one.
    settings.place_bar_markers_var = false;
    settings.place_subdiv_markers_var = false;
    test::RecordingHost host;
    NullUsageReporter usage;
    const JobServices services;
    JobContext job{settings, host, usage, services, JobRandom{}, JobData{}};
    // The song is put into the job data by hand, because no earlier stage runs here.
    job.data.analysed_signal = song;
    stage_sections(job);
    stage_markers(job);

    const auto& sections = job.data.sections;
    const auto& moods = job.data.section_moods;
    if (!c.runs) {
      EXPECT_TRUE(host.lines.empty()) << c.name;
      EXPECT_TRUE(sections.empty() && moods.empty()) << c.name;
      continue;
    }
    ASSERT_FALSE(sections.empty()) << c.name;
    ASSERT_EQ(moods.size(), sections.size()) << c.name;
    // Two heading lines and one line per section, so three sections give five lines. The marker
    // stage ran as well, so it must not log anything in this setup.
    ASSERT_EQ(host.lines.size(), 2 + sections.size()) << c.name;
    EXPECT_EQ(host.lines[0], "Detecting song sections + per-section mood...") << c.name;
    EXPECT_TRUE(host.lines[1].starts_with(fmt::format("Detected {} sections: ", sections.size()))) << c.name;
    for (std::size_t i = 0; i < sections.size(); ++i) {
      EXPECT_EQ(moods[i].start, sections[i].start) << c.name;
      EXPECT_EQ(moods[i].end, sections[i].end) << c.name;
      EXPECT_EQ(moods[i].scores.size(), 6U) << c.name;
      EXPECT_TRUE(host.lines[2 + i].starts_with(
          fmt::format("  Section {:.1f}-{:.1f}s → ", sections[i].start, sections[i].end)))
          << host.lines[2 + i];
    }
    // The noise is the loudest and brightest part; the soft tone is not energetic.
    const auto mood_at = [&](double t) {
      // Sections are half-open, so a time on a boundary belongs to the later section.
      for (const auto& m : moods) {
        if (m.start <= t && t < m.end) return m.mood;
      }
      return std::string("none");
    };
    // Seconds 6 and 2 are the middles of the noise (4 to 8) and of the tone (0 to 4), so a
    // boundary detected slightly off does not change the answer.
    EXPECT_EQ(mood_at(6.0), "energetic") << c.name;
    EXPECT_NE(mood_at(2.0), "energetic") << c.name;

    if (!c.section_markers) {
      EXPECT_TRUE(job.data.markers.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(job.data.markers.size(), moods.size()) << c.name;
    for (std::size_t i = 0; i < moods.size(); ++i) {
      std::string mood = moods[i].mood;
      for (char& ch : mood) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      EXPECT_EQ(job.data.markers[i].time, moods[i].start);
      EXPECT_EQ(job.data.markers[i].color, "Green");
      // Marker names count from 1 while the lists count from 0.
      EXPECT_EQ(job.data.markers[i].name,
                fmt::format("Sec {}: {} ({:.2f})", i + 1, mood, moods[i].confidence));
    }
  }
}

}  // namespace
}  // namespace kestrun
