/*
 * Checks how a list of cuts and clips becomes an edit sequence, and how the last entry is then
 * lengthened to meet the end of the music. Most tests describe one build as a small record of
 * inputs, run it through a shared helper, and compare the returned entries and the captured log
 * lines with worked values. The builder seeds its generator from a text made of the inputs, so
 * tests can predict its first draw or rebuild the same sequence. Hand-made cases come first, then
 * properties checked over 400 generated inputs, then the extension to the music's end, on literal
 * entries and on built ones.
 */
#include "export/edit_sequence.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestrun {
namespace {

// What one build gives back: the entries, and each line sent to the log sink in the order it was
// written.
struct BuildRun {
  std::vector<EditEntry> entries;
  std::vector<std::string> log;
};

// The inputs of one build. Tests fill it by position, cuts then clips, and set the other fields by
// name, so the order of the first two fields matters.
struct Call {
  std::vector<long long> cuts;
  std::vector<ClipInfo> clips;
  double timeline_fps = 25.0;
  // Kept as text and parsed in build(), so each order is also read through parse_clip_order.
  std::string order = "sequential";
  double trim_start_s = 0.0;
  double trim_end_s = 0.0;
  bool unique = false;
};

// Builds with the caller's generator, which lets a test inspect or prepare its state. An order
// that does not parse makes value() throw instead of falling back to another order.
BuildRun build(const Call& call, JobRandom& rng) {
  BuildRun run;
  const LogSink log = [&run](const std::string& line) { run.log.push_back(line); };
  // Filled by position: timeline rate, order, head trim, tail trim, single use. The two trims are
  // both doubles, so swapping them would still compile.
  const EditSequenceOptions options{call.timeline_fps, parse_clip_order(call.order).value(),
                                    call.trim_start_s, call.trim_end_s, call.unique};
  run.entries = build_edit_sequence_free(call.cuts, call.clips, options, log, rng);
  return run;
}

// For tests that do not care about the generator: the sequence depends on the inputs alone, so a
// fresh one will do.
BuildRun build(const Call& call) {
  JobRandom rng;
  return build(call, rng);
}

std::vector<std::string> paths_of(const std::vector<EditEntry>& entries) {
  std::vector<std::string> paths;
  for (const auto& e : entries) paths.push_back(e.path);
  return paths;
}

std::vector<long long> lengths_of(const std::vector<EditEntry>& entries) {
  std::vector<long long> lengths;
  for (const auto& e : entries) lengths.push_back(e.timeline_frames);
  return lengths;
}

// Passing both end iterators makes lists of different length unequal instead of reading past the
// shorter one. Rates are compared exactly, since an entry's rate is expected to be carried over,
// not recomputed.
bool same_entries(const std::vector<EditEntry>& a, const std::vector<EditEntry>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
    return x.path == y.path && x.startFrame == y.startFrame && x.endFrame == y.endFrame &&
           x.clip_fps == y.clip_fps && x.timeline_frames == y.timeline_frames;
  });
}

// The defaults give 40 s of source per clip, far more than the short gaps in these tests need, so
// clips are skipped or stitched only where a test passes fewer frames.
std::vector<ClipInfo> clips_named(const std::vector<std::string>& names, long long frames = 1000,
                                  double fps = 25.0) {
  std::vector<ClipInfo> clips;
  for (const auto& name : names) clips.push_back({name, frames, fps});
  return clips;
}

// The count is 2 because the stitching test offers two 10-frame clips to one 30-frame gap and both
// are too short.
const std::string kSkippedLine =
    "Skipped 2 clip pick(s) too short for their cut (Resolve would have slowed them down to fill "
    "the gap)";
const std::string kStitchedLine =
    "1 cut(s) longer than any single clip: stitched together from several clips, all at 100% "
    "speed";

// --- seed text ---

TEST(SeedText, NineFieldsJoinedByDashes) {
  // The expected text holds, in order: number of cuts, first cut, last cut, number of clips,
  // order, head trim, tail trim, single use, and the paths joined by bars.
  struct Case {
    const char* name;
    std::vector<long long> cuts;
    std::vector<std::string> paths;
    std::string order;
    double trim_start_s;
    double trim_end_s;
    bool unique;
    std::string expected;
  };
  // First and last are taken by position, not by size: 48, 0, 96 gives 48 and 96. In the third
  // case the double dash is a separator followed by the minus sign of -3, and the paths sort with
  // capitals before small letters.
  const Case cases[] = {
      {"first and last as received, paths sorted",
       {48, 0, 96},
       {"/clips/b.mov", "/clips/a.mov"},
       "random",
       0.5,
       0.0,
       true,
       "3-48-96-2-random-0.5-0.0-True-/clips/a.mov|/clips/b.mov"},
      {"whole trims keep a point",
       {0, 24},
       {"x.mp4"},
       "sequential",
       1.0,
       2.0,
       false,
       "2-0-24-1-sequential-1.0-2.0-False-x.mp4"},
      {"shortest round-trip trims",
       {5, -3},
       {"B", "a", "A"},
       "chronological",
       0.1,
       4.35,
       false,
       "2-5--3-3-chronological-0.1-4.35-False-A|B|a"},
      {"empty path", {1, 2}, {""}, "sequential", 0.0, 0.0, false, "2-1-2-1-sequential-0.0-0.0-False-"},
  };
  for (const auto& c : cases) {
    std::vector<ClipInfo> clips;
    // The frame count and the rates have no field in the expected text, so any values would do
    // here.
    for (const auto& p : c.paths) clips.push_back({p, 10, 25.0});
    const EditSequenceOptions options{25.0, parse_clip_order(c.order).value(), c.trim_start_s, c.trim_end_s,
                                      c.unique};
    EXPECT_EQ(edit_sequence_seed_text(c.cuts, clips, options), c.expected) << c.name;
  }
}

TEST(SeedText, PathSignatureKeepsItsFirst200Characters) {
  // 150 two-byte characters per path: the signature is cut inside the second
  // path, after 200 characters (not bytes).
  std::string accented;
  // Each é is two bytes in UTF-8. A cut after 200 bytes would stop at the 100th character, still
  // inside the first path, and the comparison would fail.
  for (int i = 0; i < 150; ++i) accented += "é";
  // Listed with the path ending in 2 first, so the expected text also needs the paths sorted
  // before they are cut.
  const std::vector<ClipInfo> clips = {{accented + "2", 10, 25.0}, {accented + "1", 10, 25.0}};
  const std::string text = edit_sequence_seed_text({0, 10}, clips, EditSequenceOptions{});
  std::string expected_signature = accented + "1|";
  for (int i = 0; i < 48; ++i) expected_signature += "é";  // 150 + 2 + 48 = 200
  EXPECT_EQ(text, "2-0-10-2-sequential-0.0-0.0-False-" + expected_signature);
}

// --- early exit and preconditions ---

TEST(EditSequence, FewerThanTwoCutsOrNoClipsGiveNothing) {
  // No cuts, a single cut, and cuts without clips. The single cut at 48 gives nothing although a
  // gap from 0 to 48 could be imagined.
  const Call calls[] = {
      {{}, clips_named({"A"})},
      {{48}, clips_named({"A"})},
      {{0, 48, 96}, {}},
  };
  for (const auto& call : calls) {
    // Two generators start in the same state and only one goes through the build. If their next
    // numbers agree, the early exit came before any seeding or drawing.
    JobRandom rng;
    rng.seed_from_text("untouched");
    JobRandom reference;
    reference.seed_from_text("untouched");
    const BuildRun run = build(call, rng);
    EXPECT_TRUE(run.entries.empty());
    EXPECT_TRUE(run.log.empty());
    EXPECT_EQ(rng.next_u32(), reference.next_u32()) << "the generator was reseeded or drawn";
  }
}

TEST(EditSequence, RejectsANonPositiveTimelineRate) {
  // The cuts and the clip are valid, so the rate is the only thing that can cause the exception.
  Call call{{0, 48}, clips_named({"A"})};
  call.timeline_fps = 0.0;
  EXPECT_THROW(build(call), std::invalid_argument);
}

// --- gaps ---

TEST(EditSequence, GapsRunFromZeroThroughTheSortedCuts) {
  // The clips hold 1000 frames at the timeline rate and the longest gap is 48, so each gap becomes
  // a single entry and the entry lengths are the gap lengths.
  struct Case {
    const char* name;
    std::vector<long long> cuts;
    std::vector<long long> lengths;
  };
  // Gaps of length zero disappear: 0, 48, 48, 96 leaves 48 and 48, and 30, 30 leaves only the gap
  // from 0 to 30.
  const Case cases[] = {
      {"a cut at 0 is put in front", {24, 48}, {24, 24}},
      {"a repeated cut adds nothing", {0, 48, 48, 96}, {48, 48}},
      {"any order", {96, 0, 48}, {48, 48}},
      {"two equal cuts after 0", {30, 30}, {30}},
  };
  for (const auto& c : cases) {
    for (const char* order : {"sequential", "random", "chronological"}) {
      Call call{c.cuts, clips_named({"A", "B", "C"})};
      call.order = order;
      EXPECT_EQ(lengths_of(build(call).entries), c.lengths) << c.name << ", " << order;
    }
  }
}

// --- rates, trims and ranges ---

TEST(EditSequence, SourceLengthFollowsTheClipRate) {
  // Timeline 30, clip 23.976: 4 timeline frames take 3 source frames, 13 take 11.
  Call call{{0, 4, 17}, clips_named({"A"}, 1000, 23.976)};
  // The exact needs are 4 * 23.976 / 30 = 3.197 and 13 * 23.976 / 30 = 10.39 source frames. The
  // expected 3 and 11 are each within one frame of that; rounding each gap by itself to the
  // nearest frame would give 3 and 10.
  call.timeline_fps = 30.0;
  const BuildRun run = build(call);
  ASSERT_EQ(run.entries.size(), 2U);
  EXPECT_EQ(run.entries[0].endFrame - run.entries[0].startFrame, 3);
  EXPECT_EQ(run.entries[1].endFrame - run.entries[1].startFrame, 11);
  EXPECT_EQ(lengths_of(run.entries), (std::vector<long long>{4, 13}));
  // The entry carries the clip's own rate, not the timeline's 30.
  EXPECT_DOUBLE_EQ(run.entries[0].clip_fps, 23.976);
}

TEST(EditSequence, MissingClipRateUsesTheTimelineRate) {
  // A rate of 0.0 stands for a clip whose rate is not known.
  Call call{{0, 30}, clips_named({"A"}, 1000, 0.0)};
  call.timeline_fps = 29.97;
  const BuildRun run = build(call);
  ASSERT_EQ(run.entries.size(), 1U);
  EXPECT_DOUBLE_EQ(run.entries[0].clip_fps, 29.97);
  EXPECT_EQ(run.entries[0].endFrame - run.entries[0].startFrame, 30);
}

TEST(EditSequence, TrimsLeaveOutTheHeadAndTail) {
  // 0.5 s at 25 fps is 12 frames; at 29.97 it is 15.
  struct Case {
    double fps;
    // 0.5 * 25 = 12.5 becomes 12 and 0.5 * 29.97 = 14.985 becomes 15, which fits rounding to the
    // nearest frame with a half going to the even one. Truncation would give 14 for the second.
    long long head;
  };
  for (const Case c : {Case{25.0, 12}, Case{29.97, 15}}) {
    Call call{{0, 10, 20, 30, 40, 50, 60}, clips_named({"A"}, 100, c.fps)};
    call.timeline_fps = c.fps;
    call.order = "chronological";
    call.trim_start_s = 0.5;
    call.trim_end_s = 0.5;
    const BuildRun run = build(call);
    ASSERT_FALSE(run.entries.empty());
    EXPECT_EQ(run.entries.front().startFrame, c.head) << c.fps;
    for (const auto& e : run.entries) {
      EXPECT_GE(e.startFrame, c.head) << c.fps;
      // Both trims are 0.5 s, so the tail loses as many frames as the head: the usable frames are
      // 12 to 88 at 25 fps and 15 to 85 at 29.97.
      EXPECT_LE(e.endFrame, 100 - c.head) << c.fps;
    }
  }
}

TEST(EditSequence, FallbackPickIgnoresTheTrimsAndIsNotASkip) {
  // 30 frames hold a 25-frame gap only without the 12-frame trims.
  Call call{{0, 25}, {{"short", 30, 25.0}}};
  // Each trim takes 12 of the 30 frames, leaving 6 for a gap of 25. The pick therefore starts at
  // frame 0, in the trimmed head, rather than at 12.
  call.trim_start_s = 0.5;
  call.trim_end_s = 0.5;
  const BuildRun run = build(call);
  ASSERT_EQ(run.entries.size(), 1U);
  EXPECT_EQ(run.entries[0].startFrame, 0);
  EXPECT_EQ(run.entries[0].endFrame, 25);
  EXPECT_TRUE(run.log.empty());
}

TEST(EditSequence, GapLongerThanEveryClipIsStitched) {
  // (Chronological would sample the two clips down to one for a single gap.)
  for (const char* order : {"sequential", "random"}) {
    // Ten frames per clip against a gap of 30 at equal rates makes three full pieces, so one of
    // the two clips has to appear twice: A, B, A or B, A, B.
    Call call{{0, 30}, clips_named({"A", "B"}, 10)};
    call.order = order;
    const BuildRun run = build(call);
    ASSERT_EQ(run.entries.size(), 3U) << order;
    for (const auto& e : run.entries) {
      EXPECT_EQ(e.startFrame, 0) << order;
      EXPECT_EQ(e.endFrame, 10) << order;
      EXPECT_EQ(e.timeline_frames, 10) << order;
    }
    // The stitch starts at the slot where the search began and wraps around.
    EXPECT_EQ(run.entries[0].path, run.entries[2].path) << order;
    EXPECT_NE(run.entries[0].path, run.entries[1].path) << order;
    // Both lines are expected, the skipped picks first: each clip counts once as skipped even
    // though its frames are then used in the stitch.
    EXPECT_EQ(run.log, (std::vector<std::string>{kSkippedLine, kStitchedLine})) << order;
  }
}

TEST(EditSequence, EmptyClipInAStitchFillsOneFrame) {
  // Each piece counts as one timeline frame though it has no source frames, so the 3-frame gap is
  // used up after three pieces. A piece of length 0 would never bring the stitch to an end.
  const BuildRun run = build(Call{{0, 3}, {{"empty", 0, 25.0}}});
  ASSERT_EQ(run.entries.size(), 3U);
  for (const auto& e : run.entries) {
    EXPECT_EQ(e.startFrame, 0);
    EXPECT_EQ(e.endFrame, 0);
    EXPECT_EQ(e.timeline_frames, 1);
  }
}

TEST(EditSequence, WithoutALogSinkNothingIsWritten) {
  JobRandom rng;
  // The same gap and clips as in the stitching test, where two lines are logged, so the empty sink
  // is met at a point where there is something to write.
  const auto entries = build_edit_sequence_free({0, 30}, clips_named({"A", "B"}, 10),
                                                EditSequenceOptions{25.0}, LogSink{}, rng);
  EXPECT_EQ(entries.size(), 3U);
}

// --- clip orders ---

TEST(EditSequence, SingleUseEndsTheVideoWhenClipsRunOut) {
  for (const char* order : {"sequential", "random", "chronological"}) {
    // Five gaps for three clips: after A, B and C are used once, the last two gaps stay without an
    // entry.
    Call call{{0, 10, 20, 30, 40, 50}, clips_named({"A", "B", "C"})};
    call.order = order;
    call.unique = true;
    const BuildRun run = build(call);
    auto paths = paths_of(run.entries);
    // Sorted because sequential and random orders need not begin with A; what matters is that each
    // clip appears exactly once.
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{"A", "B", "C"})) << order;
  }
}

TEST(EditSequence, SequentialStartsAtTheDrawnSlotAndRotatesEachPass) {
  // Find cuts whose seed draws slot 1 for clips A, B, C: the builder draws the
  // start slot first in sequential order.
  const auto clips = clips_named({"A", "B", "C"});
  std::vector<long long> cuts;
  // Only the last cut varies. It changes the seed text, and so the drawn slot, while the count of
  // eight gaps stays the same and the last gap, at most 129 frames, still fits a clip.
  for (long long last = 80; last < 200 && cuts.empty(); ++last) {
    std::vector<long long> candidate = {0, 10, 20, 30, 40, 50, 60, 70, last};
    JobRandom probe;
    // Repeats the builder's own seeding with the same cuts, clips and options. If the builder drew
    // anything before the start slot, this prediction would no longer hold.
    probe.seed_from_text(edit_sequence_seed_text(candidate, clips, EditSequenceOptions{}));
    if (probe.uniform_int(0, 2) == 1) cuts = candidate;
  }
  // Stops here if no candidate draws slot 1; an empty list of cuts would otherwise fail below with
  // a misleading message.
  ASSERT_FALSE(cuts.empty());
  // Pass one runs from slot 1 to the end of A, B, C and gives B, C. Each later pass is whole and
  // rotated one further: B, C, A, then C, A, B. That makes 2 + 3 + 3 = 8 entries.
  EXPECT_EQ(paths_of(build(Call{cuts, clips}).entries),
            (std::vector<std::string>{"B", "C", "B", "C", "A", "C", "A", "B"}));
}

TEST(EditSequence, ChronologicalSamplesEvenlyWhenClipsOutnumberGaps) {
  std::vector<std::string> names;
  for (int i = 0; i < 10; ++i) names.push_back("c" + std::to_string(i));
  // Ten clips over four gaps is a step of 2.5, so the positions 0, 2.5, 5 and 7.5 are cut down to
  // 0, 2, 5 and 7.
  Call call{{0, 10, 20, 30, 40}, clips_named(names)};
  call.order = "chronological";
  EXPECT_EQ(paths_of(build(call).entries), (std::vector<std::string>{"c0", "c2", "c5", "c7"}));
  call.unique = true;  // no sampling with single use
  EXPECT_EQ(paths_of(build(call).entries), (std::vector<std::string>{"c0", "c1", "c2", "c3"}));
}

TEST(EditSequence, RandomWithOneClipUsesItForEveryGap) {
  // With a single clip, the rule against repeating a clip across passes cannot apply, and each gap
  // must still be filled. Five gaps of 10 frames need 50 of its 100 frames.
  Call call{{0, 10, 20, 30, 40, 50}, clips_named({"only"}, 100)};
  call.order = "random";
  const BuildRun run = build(call);
  EXPECT_EQ(paths_of(run.entries), std::vector<std::string>(5, "only"));
}

TEST(EditSequence, RandomNeverRepeatsAClipAcrossAPassBoundary) {
  // Two records with the same path are still two clips. With two clips every
  // pass uses both and the one tried last never opens the next pass, so the
  // records alternate.
  std::vector<long long> cuts;
  // 21 cuts make 20 gaps, which is ten passes over two clips and so nine pass boundaries.
  for (int i = 0; i <= 20; ++i) cuts.push_back(10 * i);
  for (const auto& paths : {std::vector<std::string>{"a", "b"}, {"same", "same"}}) {
    // The two rates tell the records apart when their paths are equal; the check below compares
    // rates for that reason.
    Call call{cuts, {{paths[0], 1000, 25.0}, {paths[1], 1000, 50.0}}};
    call.order = "random";
    const BuildRun run = build(call);
    ASSERT_EQ(run.entries.size(), 20U);
    for (std::size_t i = 1; i < run.entries.size(); ++i) {
      EXPECT_NE(run.entries[i].clip_fps, run.entries[i - 1].clip_fps) << paths[0] << ", entry " << i;
    }
  }
}

// --- determinism ---

TEST(EditSequence, SameInputsGiveTheSameSequenceWhateverTheGeneratorHeld) {
  // Unsorted cuts with a repeat, three clip rates and trims on both ends. The last gap of 82
  // frames would need 164 source frames of clip b, which has 80, so picks that do not fit can
  // occur too.
  Call call{{3, 50, 17, 90, 90, 140, 222}, {{"a", 300, 25.0}, {"b", 80, 50.0}, {"c", 500, 23.976}}};
  call.order = "random";
  call.trim_start_s = 0.3;
  call.trim_end_s = 0.7;
  JobRandom first;
  JobRandom second;
  // Puts the second generator in another state, then advances it, so equal results show that the
  // build replaces whatever state it is given.
  second.seed_from_text("something else entirely");
  second.uniform();
  EXPECT_TRUE(same_entries(build(call, first).entries, build(call, second).entries));
}

TEST(EditSequence, ClipListOrderKeepsTheSeedButChangesTheWorkingList) {
  // The number of clips must be even: s = 3 - s has no whole solution, whereas with three clips
  // slot 1 would hold the same clip in both lists.
  const auto forward = clips_named({"A", "B", "C", "D"});
  const std::vector<ClipInfo> backward(forward.rbegin(), forward.rend());
  const std::vector<long long> cuts = {0, 10, 20, 30, 40};
  EXPECT_EQ(edit_sequence_seed_text(cuts, forward, EditSequenceOptions{}),
            edit_sequence_seed_text(cuts, backward, EditSequenceOptions{}));
  // Same seed, same start slot s: the first clip is forward[s] against
  // backward[s] = forward[3 - s], never the same.
  EXPECT_NE(build(Call{cuts, forward}).entries.front().path,
            build(Call{cuts, backward}).entries.front().path);
}

// --- invariants over many random inputs ---

Call random_call(JobRandom& dice) {
  // The arguments of pick_index below must match the lengths of these tables. The ninth rate,
  // 30000 / 1001, is picked for clips but not for the timeline, so it can meet a timeline of 29.97
  // that is almost, but not quite, equal.
  static const double kRates[] = {23.976, 24.0, 25.0, 29.97, 30.0, 50.0, 59.94, 60.0, 30.0 * 1000.0 / 1001.0};
  static const double kTrims[] = {0.0, 0.5, 1.0, 2.3};
  static const char* kOrders[] = {"sequential", "random", "chronological"};
  Call call;
  const int cut_count = static_cast<int>(dice.uniform_int(2, 40));
  // The cuts are drawn independently, so they come unsorted and may repeat.
  for (int i = 0; i < cut_count; ++i) call.cuts.push_back(dice.uniform_int(0, 600));
  const int clip_count = static_cast<int>(dice.uniform_int(1, 6));
  for (int i = 0; i < clip_count; ++i) {
    // Some clips are empty, the rest long enough to cover a timeline frame.
    const long long frames = dice.uniform() < 0.1 ? 0 : dice.uniform_int(10, 400);
    // The numbered names are unique, which the invariant test needs to look clips up by path and
    // to detect a clip used twice.
    call.clips.push_back({"clip" + std::to_string(i), frames, kRates[dice.pick_index(9)]});
  }
  call.timeline_fps = kRates[dice.pick_index(8)];
  call.order = kOrders[dice.pick_index(3)];
  call.trim_start_s = kTrims[dice.pick_index(4)];
  call.trim_end_s = kTrims[dice.pick_index(4)];
  call.unique = dice.uniform() < 0.25;
  return call;
}

TEST(EditSequence, InvariantsHoldForRandomInputs) {
  JobRandom dice;
  // A fixed seed gives the same 400 inputs on each run, so a failing round can be reproduced.
  // Changing the draws in random_call changes the rounds that follow.
  dice.seed_from_text("edit-sequence-invariants");
  for (int round = 0; round < 400; ++round) {
    const Call call = random_call(dice);
    const BuildRun run = build(call);
    std::map<std::string, ClipInfo> by_path;
    for (const auto& clip : call.clips) by_path[clip.path] = clip;
    // Gaps start at 0 even when the smallest cut is later. For cuts of 40 and 100 the span is 100,
    // not 60.
    const long long first = std::min(0LL, *std::min_element(call.cuts.begin(), call.cuts.end()));
    const long long span = *std::max_element(call.cuts.begin(), call.cuts.end()) - first;

    long long total = 0;
    for (const auto& e : run.entries) {
      SCOPED_TRACE("round " + std::to_string(round) + ", " + e.path);
      const ClipInfo& clip = by_path.at(e.path);
      // Added before the early continue below, since a piece from an empty clip still fills
      // timeline frames.
      total += e.timeline_frames;
      ASSERT_GE(e.timeline_frames, 1);
      ASSERT_GE(e.startFrame, 0);
      // The end frame is exclusive, so it may equal the clip's frame count.
      ASSERT_LE(e.endFrame, clip.frames);
      if (clip.frames == 0) continue;  // a stitched piece without source frames
      ASSERT_LT(e.startFrame, e.endFrame);
      // 100% speed: the source length matches the timeline length within one
      // source frame.
      const double source_needed = static_cast<double>(e.timeline_frames) * e.clip_fps / call.timeline_fps;
      // The extra 1e-9 allows for rounding in the double arithmetic when the difference is exactly
      // one frame.
      ASSERT_LE(std::abs(static_cast<double>(e.endFrame - e.startFrame) - source_needed), 1.0 + 1e-9);
    }
    // With single use the clips can run out before the last cut, so the total may fall short of
    // the span but not exceed it. Otherwise the entries have to fill it exactly.
    if (call.unique) {
      ASSERT_LE(total, span);
      const auto paths = paths_of(run.entries);
      const std::set<std::string> used(paths.begin(), paths.end());
      ASSERT_EQ(used.size(), run.entries.size()) << "round " << round << ": a clip used twice";
    } else {
      ASSERT_EQ(total, span) << "round " << round << ": entries do not cover the cuts";
    }
  }
}

// Turns an entry into text so that a failed comparison prints readable values. The rate is written
// with six decimals, so smaller differences do not show.
std::string shown(const EditEntry& e) {
  return e.path + " " + std::to_string(e.startFrame) + ".." + std::to_string(e.endFrame) + " @" +
         std::to_string(e.clip_fps) + " x" + std::to_string(e.timeline_frames);
}

// The picture against the music's end: the entries given, the clips, the
// music's timeline frames; what the last entry becomes and what stays dark.
TEST(PictureToMusicEnd, LastEntryRunsOnOnlyWhenItsClipHasTheFrames) {
  const struct {
    const char* what;
    std::vector<EditEntry> entries;
    std::vector<ClipInfo> clips;
    // The length the whole picture should reach. In the first case the entries cover 50 + 12 = 62
    // of 75 frames, so the last one grows by 13 to 25 and its source end moves from 22 to 35.
    long long music_frames;
    double timeline_fps;
    // The tail trim limits the extension unless the entry already ends inside the tail. With 1 s
    // trimmed from 100 frames the limit is 75, but an entry ending at 95 may run on to 100.
    double trim_end_s;
    EditEntry last;  // the last entry afterwards
    // Music frames left without picture; 0 when the picture is longer than the music. The
    // extension is all or nothing: one frame short leaves the entry at 20 frames and 20 dark, not
    // 39 and 1.
    long long dark;
  } cases[] = {
      {"frames to spare",
       {{"a", 0, 50, 25, 50}, {"b", 10, 22, 25, 12}},
       {{"a", 100, 25}, {"b", 100, 25}},
       75,
       25.0,
       0.0,
       {"b", 10, 35, 25, 25},
       0},
      {"exactly the frames left",
       {{"b", 60, 80, 25, 20}},
       {{"b", 100, 25}},
       40,
       25.0,
       0.0,
       {"b", 60, 100, 25, 40},
       0},
      {"one frame short",
       {{"b", 61, 81, 25, 20}},
       {{"b", 100, 25}},
       40,
       25.0,
       0.0,
       {"b", 61, 81, 25, 20},
       20},
      // A trim of 1 s leaves frames 0 to 75 of the clip.
      {"the trimmed tail is kept",
       {{"b", 40, 60, 25, 20}},
       {{"b", 100, 25}},
       40,
       25.0,
       1.0,
       {"b", 40, 60, 25, 20},
       20},
      {"within the trims",
       {{"b", 40, 60, 25, 20}},
       {{"b", 100, 25}},
       35,
       25.0,
       1.0,
       {"b", 40, 75, 25, 35},
       0},
      {"already in the tail",
       {{"b", 80, 95, 25, 15}},
       {{"b", 100, 25}},
       20,
       25.0,
       1.0,
       {"b", 80, 100, 25, 20},
       0},
      {"as long as the music",
       {{"b", 0, 30, 25, 30}},
       {{"b", 100, 25}},
       30,
       25.0,
       0.0,
       {"b", 0, 30, 25, 30},
       0},
      {"longer than the music",
       {{"b", 0, 30, 25, 30}},
       {{"b", 100, 25}},
       20,
       25.0,
       0.0,
       {"b", 0, 30, 25, 30},
       0},
      // 30 timeline frames of a 23.976 clip: 23.976 source frames, so 24.
      {"another rate",
       {{"c", 0, 10, 23.976, 12}},
       {{"c", 24, 23.976}},
       30,
       30.0,
       0.0,
       {"c", 0, 24, 23.976, 30},
       0},
      {"another rate, one frame short",
       {{"c", 1, 11, 23.976, 12}},
       {{"c", 24, 23.976}},
       30,
       30.0,
       0.0,
       {"c", 1, 11, 23.976, 12},
       18},
      {"a clip without frames", {{"z", 0, 0, 25, 1}}, {{"z", 0, 25}}, 10, 25.0, 0.0, {"z", 0, 0, 25, 1}, 9},
  };
  for (const auto& c : cases) {
    // A copy, because the call changes the entries in place and the originals are compared with
    // the result below.
    std::vector<EditEntry> entries = c.entries;
    const EditSequenceOptions options{c.timeline_fps, ClipOrder::sequential, 0.0, c.trim_end_s, false};
    EXPECT_EQ(run_picture_to_music_end(entries, c.clips, c.music_frames, options), c.dark) << c.what;
    ASSERT_EQ(entries.size(), c.entries.size()) << c.what;
    for (std::size_t i = 0; i + 1 < entries.size(); ++i)
      EXPECT_EQ(shown(entries[i]), shown(c.entries[i])) << c.what;
    EXPECT_EQ(shown(entries.back()), shown(c.last)) << c.what;
  }
}

TEST(PictureToMusicEnd, NothingToRunOnWithoutEntries) {
  std::vector<EditEntry> entries;
  // Without an entry the answer is 0, not the 50 frames of music that have no picture.
  EXPECT_EQ(run_picture_to_music_end(entries, {{"a", 100, 25}}, 50, {}), 0);
  EXPECT_TRUE(entries.empty());
}

// On the builder's own output the picture reaches the music's end, and the
// sequence is the same on every run: only the last entry's length changes.
TEST(PictureToMusicEnd, BuiltSequencesReachTheEndOfTheMusic) {
  for (const char* order : {"sequential", "random", "chronological"}) {
    Call call;
    // The cuts end at 87 and the music at 100, so the last entry has to grow from 12 to 25 frames.
    call.cuts = {0, 13, 25, 38, 50, 62, 75, 87};
    call.clips = {{"a", 40, 25}, {"b", 300, 25}, {"c", 300, 25}};
    call.order = order;
    // Kept unchanged as the state before the extension; the second sequence is built anew, which
    // tests the builder's repeatability together with the extension's.
    const auto built = build(call).entries;
    auto first = built;
    auto second = build(call).entries;
    const EditSequenceOptions options{25.0, parse_clip_order(order).value(), 0.0, 0.0, false};
    const long long dark_first = run_picture_to_music_end(first, call.clips, 100, options);
    const long long dark_second = run_picture_to_music_end(second, call.clips, 100, options);
    EXPECT_TRUE(same_entries(first, second)) << order;
    EXPECT_EQ(dark_first, dark_second) << order;
    long long picture = 0;
    for (const auto& entry : first) picture += entry.timeline_frames;
    EXPECT_EQ(picture + dark_first, 100) << order;
    ASSERT_EQ(first.size(), built.size()) << order;
    // Leaves out the last entry of both lists, the one entry that may change.
    EXPECT_TRUE(same_entries({built.begin(), built.end() - 1}, {first.begin(), first.end() - 1})) << order;
    // Clip a has only 40 frames, so a last pick that starts after frame 15 lacks the 25 frames
    // needed, and 13 frames then stay dark.
    if (first.back().path != "a") {
      EXPECT_EQ(dark_first, 0) << order;
    }
  }
}

}  // namespace
}  // namespace kestrun
