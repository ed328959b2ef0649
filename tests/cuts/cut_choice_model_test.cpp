// Differential test: the cut choice and the refinement against an independent
// Python model of their rules (tests/python/cut_choice_model.py), driven by
// Python's own random module seeded as the job seeds its generator. The model
// generates the cases (songs, cut lists, sections, settings) and its results;
// every cut list and every log line must be equal.

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cuts/mood_patterns.h"
#include "cuts/refinement.h"
#include "support/test_support.h"

namespace kestrun {
namespace {

using Frames = std::vector<long long>;
using nlohmann::json;

// The script gets this number as its argument, and the test checks that exactly as many cases come
// back.
constexpr int kCaseCount = 400;

// A case's song, owning what SongFacts views.
struct CaseSong {
  double fps = 0.0;
  double duration = 0.0;
  std::vector<double> beat_times, bar_times, subdivision_times, energy, vocal, drops;
  Frames beat_frames, upbeat_frames, bar_frames;
  std::vector<std::pair<double, double>> buildups;
  std::vector<SectionMood> sections;

  // The result refers to the vectors of this object, so the song must outlive it and its vectors
  // must not change size meanwhile. run_case keeps both as locals, the song declared first.
  SongFacts facts() const {
    return {.timeline_fps = fps,
            .analysed_duration_s = duration,
            .beat_times = beat_times,
            .beat_frames = beat_frames,
            .upbeat_frames = upbeat_frames,
            .bar_times = bar_times,
            .bar_frames = bar_frames,
            .subdivision_times = subdivision_times,
            .energy = energy,
            .vocal = vocal,
            .buildups = buildups,
            .drops = drops,
            .section_moods = sections};
  }
};

// at() throws on a missing key, so a field renamed in the model ends the test with an exception
// instead of leaving a zero or an empty list that might go unnoticed.
CaseSong read_song(const json& j) {
  CaseSong song;
  song.fps = j.at("fps");
  song.duration = j.at("duration");
  song.beat_times = j.at("beat_times").get<std::vector<double>>();
  song.bar_times = j.at("bar_times").get<std::vector<double>>();
  song.subdivision_times = j.at("subdivision_times").get<std::vector<double>>();
  song.energy = j.at("energy").get<std::vector<double>>();
  song.vocal = j.at("vocal").get<std::vector<double>>();
  song.drops = j.at("drops").get<std::vector<double>>();
  song.beat_frames = j.at("beat_frames").get<Frames>();
  song.upbeat_frames = j.at("upbeat_frames").get<Frames>();
  song.bar_frames = j.at("bar_frames").get<Frames>();
  for (const auto& range : j.at("buildups")) song.buildups.emplace_back(range.at(0), range.at(1));
  for (const auto& s : j.at("sections")) {
    SectionMood section{s.at("start"), s.at("end"), s.at("mood"), s.at("confidence"), {}};
    // Scores are optional in a case. Without them the map stays empty, which is a case of its own
    // for the mood choice.
    if (s.contains("scores")) section.scores = s.at("scores").get<std::map<std::string, double>>();
    song.sections.push_back(section);
  }
  return song;
}

struct Outcome {
  Frames pattern_cut_frames;
  // No value means that the cuts were not chosen bar by bar, which differs from a list without
  // entries. The model writes it as null, and the comparison treats the two as unequal.
  std::optional<std::vector<std::string>> bar_patterns;
  Frames cut_frames;
  std::vector<std::string> log;
};

Outcome read_expected(const json& j) {
  Outcome expected;
  expected.pattern_cut_frames = j.at("pattern_cut_frames").get<Frames>();
  if (!j.at("bar_patterns").is_null())
    expected.bar_patterns = j.at("bar_patterns").get<std::vector<std::string>>();
  expected.cut_frames = j.at("cut_frames").get<Frames>();
  expected.log = j.at("log").get<std::vector<std::string>>();
  return expected;
}

// The cut stage (or a given cut list) and the refinement, on one generator.
Outcome run_case(const json& c) {
  const CaseSong song = read_song(c.at("song"));
  const SongFacts facts = song.facts();
  const json& settings = c.at("settings");
  // value() throws on a pattern name the parser does not know, so such a case cannot run with some
  // other pattern.
  const CutPattern selected = parse_cut_pattern(settings.at("pattern").get<std::string>()).value();

  Outcome outcome;
  const LogSink log = [&outcome](const std::string& line) { outcome.log.push_back(line); };
  // One generator serves both steps and must not be seeded again between them: each draw in the
  // choice moves the numbers that the refinement gets. A draw too many in the first step thus
  // shows up in the second as well.
  JobRandom rng;
  rng.seed_from_text(c.at("seed_text").get<std::string>());
  // A case with its own cut list skips the choice. The choice then draws nothing and logs nothing,
  // bar_patterns stays without a value, and the refinement starts on a freshly seeded generator.
  if (c.contains("cuts")) {
    outcome.pattern_cut_frames = c.at("cuts").get<Frames>();
  } else {
    const PatternChoiceOptions options{.selected = selected,
                                       .auto_mood = settings.at("auto_mood"),
                                       .per_bar_dynamic = settings.at("per_bar_dynamic")};
    CutChoice choice = choose_cut_frames(facts, options, rng, log);
    outcome.pattern_cut_frames = std::move(choice.cuts);
    outcome.bar_patterns = std::move(choice.bar_patterns);
  }
  const RefinementOptions options{.sensitivity = settings.at("sensitivity"),
                                  .selected_pattern = selected,
                                  .humanize = settings.at("humanize"),
                                  .humanize_intensity = settings.at("humanize_intensity"),
                                  .clip_count = settings.at("clip_count"),
                                  .marker_count = settings.at("marker_count")};
  // The refinement works on the cuts computed here, not on the model's, so a difference in the
  // first step can carry into this one. Look at pattern_cut_frames first when a case fails. The
  // log holds the lines of both steps in the order they ran.
  outcome.cut_frames = refine_cuts(outcome.pattern_cut_frames, facts, options, rng, log);
  return outcome;
}

json model_cases() {
  int exit_code = -1;
  std::string err;
  const std::string out =
      test::run({KESTRUN_TEST_PYTHON, std::string(KESTRUN_TEST_SCRIPTS) + "/cut_choice_model.py",
                 std::to_string(kCaseCount)},
                &exit_code, &err);
  EXPECT_EQ(exit_code, 0) << err;
  // Output that is not JSON gives a discarded value instead of an exception. It is not an object,
  // so the first assertion of the test stops there, after the script's error text has been
  // reported above.
  return json::parse(out, nullptr, /*allow_exceptions=*/false);
}

TEST(CutChoiceModel, GeneratedCasesGiveTheModelsCutsAndLogLines) {
  const json cases = model_cases();
  ASSERT_TRUE(cases.is_object() && cases.contains("cases"));
  ASSERT_EQ(cases["cases"].size(), static_cast<std::size_t>(kCaseCount));

  // How often each kind of log line occurs, so that a change of the
  // generator cannot leave a path of the steps untested unnoticed.
  std::map<std::string, int> seen;
  int mismatches = 0;
  for (std::size_t i = 0; i < cases["cases"].size(); ++i) {
    const json& c = cases["cases"][i];
    const Outcome expected = read_expected(c.at("expected"));
    const Outcome actual = run_case(c);
    const bool same = actual.pattern_cut_frames == expected.pattern_cut_frames &&
                      actual.bar_patterns == expected.bar_patterns &&
                      actual.cut_frames == expected.cut_frames && actual.log == expected.log;
    // The counter goes up for every differing case, but only the first three are printed in full,
    // since one changed rule can break hundreds of them. The total is checked after the loop.
    if (!same && ++mismatches <= 3) {
      ADD_FAILURE() << "case " << i << " (" << c.at("seed_text") << ") differs from the model\n"
                    << "input: " << c.dump() << "\nours: "
                    << json{{"pattern_cut_frames", actual.pattern_cut_frames},
                            {"bar_patterns",
                             actual.bar_patterns ? json(*actual.bar_patterns) : json(nullptr)},
                            {"cut_frames", actual.cut_frames},
                            {"log", actual.log}}
                           .dump();
    }
    // The count uses the model's lines, so it measures what the generated cases cover even when
    // the results differ. A line that contains several of the texts counts once for each.
    for (const auto& line : expected.log) {
      for (const char* kind : {"Pattern: ", "Per-bar dynamic", "Auto pattern per sezione", "  → ", "Humanize",
                               "Flow: ", "Extended timeline", "clips do not fit"}) {
        if (line.find(kind) != std::string::npos) ++seen[kind];
      }
    }
    // Twelve entries are the most that the line of bar patterns shows in full, so longer lists are
    // needed to compare its shortened form.
    if (expected.bar_patterns && expected.bar_patterns->size() > 12) ++seen["more than 12 bars"];
  }
  EXPECT_EQ(mismatches, 0);
  for (const char* kind : {"Pattern: ", "Per-bar dynamic", "Auto pattern per sezione", "  → ", "Humanize",
                           "Flow: ", "Extended timeline", "clips do not fit", "more than 12 bars"}) {
    // A kind that never occurred is created here with the count 0 and fails like one that is too
    // rare. When this fails, the generated cases have changed, not necessarily the cut code.
    EXPECT_GE(seen[kind], 10) << kind;
  }
}

}  // namespace
}  // namespace kestrun
