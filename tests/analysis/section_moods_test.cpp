#include "analysis/section_moods.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <stdexcept>

#include "dsp/librosa_reference.h"
#include "dsp/measured.h"
#include "media/audio_decode.h"
#include "support/test_support.h"

namespace kestrun {
namespace {

using detail::MoodTerms;

using test::LogLines;

// The values are positional, one for each of the ten terms that term() lists by name below. A
// field added to MoodTerms needs a value here too, or it would not follow the argument.
MoodTerms all_terms(double value) {
  return {value, value, value, value, value, value, value, value, value, value};
}

// Ignores the audio and runs the real scoring on fixed terms, so a change in the score weights
// shows up in the cases. The terms are captured by copy because the analyzer outlives this call.
MoodAnalyzer from_terms(MoodTerms terms) {
  return [terms](std::span<const float>, double) {
    return detail::mood_from_scores(detail::mood_scores(terms));
  };
}

// Skips the weighting and sets the scores directly, which lets a case fix the exact lead of the
// best mood over the second.
MoodAnalyzer from_scores(MoodScores scores) {
  return [scores](std::span<const float>, double) { return detail::mood_from_scores(scores); };
}

// The documented cases, each through the per-section records: the scores of
// all terms at 0 and at 1, a tie, the confidence of a small and of a large
// lead, a section under one second and one whose analysis fails.
TEST(SectionMoods, DocumentedCases) {
  struct Case {
    const char* name;
    SongSection section;
    MoodAnalyzer analyzer;
    std::size_t expected_samples;  // what the analyzer is given; 0: not called
    std::string mood;
    double confidence;
    std::map<std::string, double> scores;
    std::vector<std::string> log;
  };
  // Names the scores by their position in MOOD_KEY_TABLE, so the literals in the cases must follow
  // the order of that table.
  const auto scores_of = [](MoodScores s) {
    std::map<std::string, double> m;
    for (std::size_t i = 0; i < s.size(); ++i) m[std::string(MOOD_KEY_TABLE[i].key)] = s[i];
    return m;
  };
  // The expected confidences fit 0.5 + lead / 0.15, capped at 1: a tie gives 0.5, a lead of 0.03
  // gives 0.5 + 0.2 = 0.7, and a lead of 0.075 just reaches 1.0. Section bounds are cut down to
  // whole samples: 0.25 s is 5512.5, so the slice starts at 5512 and has 44100 - 5512 = 38588
  // samples. A section that is too short has no scores at all, while a failed analysis leaves the
  // single score energetic = 1; both have confidence 0.
  const std::vector<Case> cases = {
      {"all terms 0",
       {0.0, 2.0},
       from_terms(all_terms(0.0)),
       44100,
       "calm",
       1.0,
       scores_of({0.1, 0.15, 0.0, 0.3, 0.65, 0.85}),
       {"  Section 0.0-2.0s → CALM (1.00)"}},
      {"all terms 1",
       {0.0, 2.0},
       from_terms(all_terms(1.0)),
       44100,
       "epic",
       1.0,
       scores_of({0.9, 0.85, 1.0, 0.7, 0.35, 0.15}),
       {"  Section 0.0-2.0s → EPIC (1.00)"}},
      {"a tie goes to the earlier mood",
       {0.5, 2.0},
       from_scores({0.2, 0.6, 0.1, 0.6, 0.3, 0.0}),
       33075,
       "aggressive",
       0.5,
       scores_of({0.2, 0.6, 0.1, 0.6, 0.3, 0.0}),
       {"  Section 0.5-2.0s → AGGRESSIVE (0.50)"}},
      {"a lead of 0.03",
       {0.0, 2.0},
       from_scores({0.2, 0.1, 0.3, 0.4, 0.5, 0.47}),
       44100,
       "melancholic",
       0.7,
       scores_of({0.2, 0.1, 0.3, 0.4, 0.5, 0.47}),
       {"  Section 0.0-2.0s → MELANCHOLIC (0.70)"}},
      {"a lead of 0.075",
       {0.0, 2.0},
       from_scores({0.575, 0.5, 0.3, 0.4, 0.2, 0.1}),
       44100,
       "energetic",
       1.0,
       scores_of({0.575, 0.5, 0.3, 0.4, 0.2, 0.1}),
       {"  Section 0.0-2.0s → ENERGETIC (1.00)"}},
      // 1.0 s to 1.9999 s: samples 22050 up to 44097, 22047 of them.
      {"under one second of samples",
       {1.0, 1.9999},
       from_terms(all_terms(1.0)),
       0,
       "energetic",
       0.0,
       {},
       {"  Section 1.0-2.0s → ENERGETIC (0.00)"}},
      {"a failing analysis",
       {0.25, 2.0},
       [](std::span<const float>, double) -> MoodAnalysis {
         // The exception's message must reach the log line unchanged, after the section's bounds.
         // There 0.25 prints as 0.2, since an exact half rounds to the even digit.
         throw std::invalid_argument("too short for HPSS");
       },
       38588,
       "energetic",
       0.0,
       {{"energetic", 1.0}},
       {"Mood detection failed for section 0.2-2.0: too short for HPSS",
        "  Section 0.2-2.0s → ENERGETIC (0.00)"}},
  };
  // The fakes ignore the sample values, so a constant will do. Three seconds keep each section
  // inside the signal, and no slice is shortened by its end.
  const AudioSignal signal{std::vector<float>(3 * 22050, 0.1F), 22050};
  for (const auto& c : cases) {
    // Starts at 0 for each case, so a section that never reaches the analyzer still reads as 0
    // samples.
    std::size_t given = 0;
    const MoodAnalyzer counting = [&](std::span<const float> y, double sr) {
      given = y.size();
      EXPECT_EQ(sr, 22050.0) << c.name;
      return c.analyzer(y, sr);
    };
    LogLines log;
    const std::vector<SectionMood> records = detect_section_moods(signal, {c.section}, log.sink(), counting);
    ASSERT_EQ(records.size(), 1U) << c.name;
    const SectionMood& r = records[0];
    EXPECT_EQ(given, c.expected_samples) << c.name;
    EXPECT_EQ(r.start, c.section.start) << c.name;
    EXPECT_EQ(r.end, c.section.end) << c.name;
    EXPECT_EQ(r.mood, c.mood) << c.name;
    EXPECT_NEAR(r.confidence, c.confidence, 1e-12) << c.name;
    ASSERT_EQ(r.scores.size(), c.scores.size()) << c.name;
    // Together with the equal sizes checked above, finding each expected key proves that the two
    // key sets are the same. A missing key makes at() throw, which fails the test.
    for (const auto& [key, score] : c.scores)
      EXPECT_NEAR(r.scores.at(key), score, 1e-12) << c.name << " " << key;
    EXPECT_EQ(log.lines, c.log) << c.name;
  }
}

// A failing or short section leaves the others alone; the summary lines
// follow all sections, in order.
TEST(SectionMoods, EachSectionStandsOnItsOwn) {
  const AudioSignal signal{std::vector<float>(10 * 22050, 0.1F), 22050};
  // The sections are analysed at once, in no set order: the second one (two
  // seconds long) fails by its length.
  const MoodAnalyzer second_fails = [](std::span<const float> y, double) {
    if (y.size() == 2 * 22050) throw std::runtime_error("broken");
    return detail::mood_from_scores({0.1, 0.2, 0.3, 0.4, 0.5, 0.9});
  };
  LogLines log;
  const auto records = detect_section_moods(signal, {{0.0, 3.0}, {3.0, 5.0}, {5.0, 5.5}, {6.0, 10.0}},
                                            log.sink(), second_fails);
  ASSERT_EQ(records.size(), 4U);
  EXPECT_EQ(records[0].mood, "calm");
  EXPECT_EQ(records[1].scores, (std::map<std::string, double>{{"energetic", 1.0}}));
  EXPECT_TRUE(records[2].scores.empty());
  EXPECT_EQ(records[3].mood, "calm");
  EXPECT_EQ(records[3].scores.size(), 6U);
  EXPECT_EQ(log.lines, (std::vector<std::string>{
                           "Mood detection failed for section 3.0-5.0: broken",
                           "  Section 0.0-3.0s → CALM (1.00)", "  Section 3.0-5.0s → ENERGETIC (0.00)",
                           "  Section 5.0-5.5s → ENERGETIC (0.00)", "  Section 6.0-10.0s → CALM (1.00)"}));
  EXPECT_TRUE(detect_section_moods(signal, {}, log.sink()).empty());
}

TEST(SectionMoods, AnUndecodableFileGivesUnscoredRecordsAndOneLine) {
  test::TempDir dir;
  const std::string song = dir.file("not audio.wav");
  std::ofstream(song) << "plain text";
  LogLines log;
  const auto records = detect_section_moods(song, {{0.0, 3.0}, {3.0, 6.0}}, log.sink());
  ASSERT_EQ(records.size(), 2U);
  // A song that cannot be decoded leaves the scores empty, unlike a failed analysis, which scores
  // energetic with 1. The bounds are still those asked for, and no summary lines per section are
  // logged.
  for (const auto& r : records) {
    EXPECT_EQ(r.mood, "energetic");
    EXPECT_EQ(r.confidence, 0.0);
    EXPECT_TRUE(r.scores.empty());
  }
  EXPECT_EQ(records[1].start, 3.0);
  ASSERT_EQ(log.lines.size(), 1U);
  EXPECT_EQ(log.lines[0].rfind("Audio load failed: ", 0), 0U) << log.lines[0];
}

// Stretches for the parity of the mood measures, 8 s each at 22050 Hz.
struct MoodSignals {
  // Must stay the first member: the paths below are initialised from it, and members are
  // initialised in the order of their declaration.
  test::TempDir dir;
  // 160 BPM at full level: pitch-swept kicks, noise snares on the
  // off-beats, noise hi-hats on eighths.
  std::string fast_loud = dir.file("fast_loud.wav");
  // 70 BPM, quiet: a swelling A minor chord over a soft 110 Hz pulse.
  std::string slow_soft = dir.file("slow_soft.wav");
  // White noise.
  std::string noisy = dir.file("noisy.wav");

  MoodSignals() {
    // A beat at 160 BPM lasts 60 / 160 = 0.375 s. Adding half a beat, 0.1875 s, inside mod
    // restarts the snare's decay midway between kicks, and the hi-hat's decay restarts every half
    // beat.
    test::make_expr_wav(fast_loud,
                        "0.9*sin(2*PI*55*mod(t,0.375)*(1+2*exp(-30*mod(t,0.375))))*exp(-9*mod(t,0.375))"
                        "+0.5*(random(0)*2-1)*exp(-25*mod(t+0.1875,0.375))"
                        "+0.3*(random(1)*2-1)*exp(-60*mod(t,0.1875))",
                        8.0);
    // The pulse repeats every 60 / 70 = 0.857 s. The swell takes 4 s, so the stretch holds two
    // full ones, with the chord's level moving between 0.4 and 1.0 of its peak.
    test::make_expr_wav(
        slow_soft,
        "0.04*(sin(2*PI*220*t)+sin(2*PI*261.63*t)+sin(2*PI*329.63*t))*(0.7+0.3*sin(2*PI*0.25*t))"
        "+0.05*sin(2*PI*110*t)*exp(-4*mod(t,0.857))",
        8.0);
    test::make_expr_wav(noisy, "0.3*(random(0)*2-1)", 8.0);
  }
};

// Lets the loop over the reference's terms reach a struct field by its name. at() throws on an
// unknown name, so a term that the reference adds or renames fails the test instead of being
// passed over.
double term(const MoodTerms& t, const std::string& name) {
  const std::map<std::string, double> by_name = {{"bpm_norm", t.bpm_norm},
                                                 {"rms_norm", t.rms_norm},
                                                 {"rms_var", t.rms_var},
                                                 {"centroid_norm", t.centroid_norm},
                                                 {"contrast_norm", t.contrast_norm},
                                                 {"flatness_norm", t.flatness_norm},
                                                 {"onset_norm", t.onset_norm},
                                                 {"onset_var", t.onset_var},
                                                 {"hp_norm", t.hp_norm},
                                                 {"bw_norm", t.bw_norm}};
  return by_name.at(name);
}

// Each of the ten terms within 1 % of librosa's (or 1e-4 where the term is
// itself below 0.01: a term of 1e-4 moves no score by more than 3e-5), the
// same mood, and the confidence within 0.01. The measures come from the same
// building blocks as librosa's, computed in double where librosa keeps
// single precision; the measured differences are recorded.
TEST(SectionMoods, AnalyzeMoodMatchesLibrosaMeasures) {
  static const MoodSignals signals;
  const std::vector<std::pair<std::string, std::string>> stretches = {
      {"fast_loud", signals.fast_loud}, {"slow_soft", signals.slow_soft}, {"noisy", signals.noisy}};
  std::vector<std::string> requests;
  // All stretches go to the reference in a single call, and its answers are keyed by the request
  // strings, so the same "mood:" prefix must be used to look them up.
  for (const auto& [name, path] : stretches) requests.push_back("mood:" + path);
  const nlohmann::json answers = test::librosa_reference(requests);

  for (const auto& [name, path] : stretches) {
    const nlohmann::json& ref = answers["mood:" + path];
    const AudioSignal signal = decode_audio(path, 22050);
    const MoodTerms terms = detail::mood_terms(detail::mood_features(signal.samples, signal.sample_rate));
    double worst = 0.0;
    for (const auto& [key, value] : ref["terms"].items()) {
      const double expected = value.get<double>();
      const double diff = std::abs(term(terms, key) - expected);
      // The two limits meet at a term of 0.01. A term of 0.5 may be off by 0.005, while one of
      // 0.002 may be off by 1e-4, not by 2e-5.
      const double allowed = std::max(0.01 * std::abs(expected), 1e-4);
      EXPECT_LE(diff, allowed) << name << " " << key << ": " << term(terms, key) << " vs " << expected;
      // Dividing by at least 0.01 mirrors the allowed difference, so 0.01 is the limit for large
      // and small terms alike: a difference of 1e-4 on a term of 0.002 is recorded as 0.01.
      worst = std::max(worst, diff / std::max(std::abs(expected), 1e-2));
    }
    test::record_measured("mood_term_rel_error_" + name, worst);

    // Runs the whole chain from the same samples, so a fault in the scoring shows up here even
    // when all the terms above agree.
    const MoodAnalysis analysis = analyze_mood(signal.samples, signal.sample_rate);
    EXPECT_EQ(key_of(analysis.mood), ref["mood"].get<std::string>()) << name;
    EXPECT_NEAR(analysis.confidence, ref["confidence"].get<double>(), 0.01) << name;
    // The reference's scores are a plain list matched by position, so they must come in the order
    // of MOOD_KEY_TABLE.
    const auto ref_scores = ref["scores"].get<std::vector<double>>();
    for (std::size_t i = 0; i < ref_scores.size(); ++i) {
      EXPECT_NEAR(analysis.scores[i], ref_scores[i], 0.01) << name << " " << MOOD_KEY_TABLE[i].key;
    }
  }
}

}  // namespace
}  // namespace kestrun
