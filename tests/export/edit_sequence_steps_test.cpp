/*
 * Checks how the gaps between cuts are filled with pieces of source clips, each played at its own
 * speed. Small conversions between timeline and source frames come first, then the steps that
 * change a SequenceState, and last fill_gaps, which runs these steps over a whole cut list. The
 * state carries `working`, which maps slots to clip indices, `counter`, whose remainder by the
 * list length is the next slot, `cursor`, the position on the timeline, and `read_positions`,
 * stored per slot. For each gap the loop may reorder the slots, then searches for a clip, and
 * places it or stitches several together.
 */
#include "export/edit_sequence_steps.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestrun {
namespace {

// About 29.97003, so it differs from 29.97 by roughly one part in a million.
constexpr double kNtsc = 30.0 * 1000.0 / 1001.0;

// Reduces entries to their paths, for tests that check only which clips were picked and in what
// order.
std::vector<std::string> entry_paths(const std::vector<EditEntry>& entries) {
  std::vector<std::string> paths;
  for (const auto& e : entries) paths.push_back(e.path);
  return paths;
}

// The defaults mean no trims and clips that may be used again. The fields are filled by position,
// so the order here must match the struct.
EditSequenceOptions options_for(ClipOrder order, double timeline_fps = 25.0, double trim_start_s = 0.0,
                                double trim_end_s = 0.0, bool unique_clips = false) {
  return EditSequenceOptions{timeline_fps, order, trim_start_s, trim_end_s, unique_clips};
}

TEST(ClipRate, MissingOrNonPositiveRatesFallBackToTheTimelineRate) {
  EXPECT_DOUBLE_EQ(effective_clip_rate({"a", 10, 50.0}, 25.0), 50.0);
  EXPECT_DOUBLE_EQ(effective_clip_rate({"a", 10, 0.0}, 25.0), 25.0);
  // A negative rate is treated like a missing one; used as it is, it would produce negative frame
  // counts.
  EXPECT_DOUBLE_EQ(effective_clip_rate({"a", 10, -24.0}, 25.0), 25.0);
}

TEST(TrimFrames, RoundToNearestWithHalvesToEven) {
  struct Case {
    double seconds;
    double fps;
    long long expected;
  };
  // 12.5 goes down to 12 and 37.5 up to 38, each to the even neighbour. Plain rounding up would
  // give 13 for the first case, so a trim of 0.5 s at 25 fps is 12 frames in all tests below.
  for (const Case c : {Case{0.5, 25.0, 12},                            // 12.5
                       Case{1.5, 25.0, 38},                            // 37.5
                       Case{0.5, 29.97, 15},                           // 14.985
                       Case{0.0, 60.0, 0}, Case{5.0, 23.976, 120}}) {  // 119.88
    EXPECT_EQ(trim_frames(c.seconds, c.fps), c.expected) << c.seconds << " s at " << c.fps;
  }
}

TEST(SourceLength, KeepsTheClipAtItsOwnSpeed) {
  struct Case {
    const char* name;
    long long needed;
    double clip_fps;
    double timeline_fps;
    long long expected;
  };
  // The exact length is needed × clip rate / timeline rate. Of the whole numbers around it, the
  // one whose truncated timeline length is nearer to the gap wins. For a gap of 4 the exact value
  // is 3.2: 3 source frames last 3.75, truncated to 3, and 4 last 5.005, truncated to 5. In the
  // case with 10 fps on 60 the exact value is 0.17, which is raised to 1 so that no piece is
  // empty.
  const Case cases[] = {
      {"same rate", 40, 25.0, 25.0, 40},
      // lo 3 lasts 3 timeline frames, hi 4 lasts 5: a tie goes to lo.
      {"23.976 on 30, gap 4", 4, 23.976, 30.0, 3},
      // lo 10 lasts 12, hi 11 lasts 13.
      {"23.976 on 30, gap 13", 13, 23.976, 30.0, 11},
      {"50 on 25 is exact", 7, 50.0, 25.0, 14},
      {"at least one frame", 1, 10.0, 60.0, 1},
      // 30 against 29.97 differ by 0.1%, which is not below the tolerance: the
      // nearest length is 11 source frames (10.98 timeline frames, truncated 10).
      {"30 on 29.97 are different rates", 10, 30.0, 29.97, 11},
      // 29.97 / 30 misses 1 by just over 0.001, so no shortcut to 999: 998
      // source frames last 998 timeline frames, 999 last 1000, a tie.
      {"29.97 on 30 are different rates", 999, 29.97, 30.0, 998},
      // 29.97 against the exact NTSC rate count as equal: the gap itself.
      {"ntsc on 29.97 count as equal", 10, kNtsc, 29.97, 10},
      {"29.97 on ntsc count as equal", 10, 29.97, kNtsc, 10},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(source_length(c.needed, c.clip_fps, c.timeline_fps), c.expected) << c.name;
  }
}

TEST(UsableRange, TrimsOrTheWholeFile) {
  struct Case {
    const char* name;
    long long frames;
    long long seg;
    double trim_start_s;
    double trim_end_s;
    long long start;
    long long end;
  };
  // Trims at both ends turn 100 frames into 12..88, which is 76 frames. A segment of 76 still
  // fits; one of 77 makes the function give up both trims and return the whole file. The same
  // happens when the trims overlap, as with 20 frames, or meet, as with 24, since no frame would
  // be left between them.
  const Case cases[] = {
      {"no trims", 100, 10, 0.0, 0.0, 0, 100},
      {"both trims", 100, 10, 0.5, 0.5, 12, 88},
      {"seg fills the trimmed range", 100, 76, 0.5, 0.5, 12, 88},
      {"seg longer than the trimmed range", 100, 77, 0.5, 0.5, 0, 100},
      {"trims leave nothing", 20, 1, 0.5, 0.5, 0, 20},
      {"trims meet exactly", 24, 1, 0.5, 0.5, 0, 24},
  };
  for (const auto& c : cases) {
    const FrameRange range = usable_range(c.frames, 25.0, c.seg, c.trim_start_s, c.trim_end_s);
    EXPECT_EQ(range.start, c.start) << c.name;
    EXPECT_EQ(range.end, c.end) << c.name;
  }
}

TEST(SortedCuts, SortAndStartAtZero) {
  struct Case {
    std::vector<long long> cuts;
    std::vector<long long> expected;
  };
  // Zero is put in front only when the smallest cut is above it. A list that already has 0 does
  // not get a second one, and a negative first cut stays first. Repeated cuts are kept.
  const Case cases[] = {
      {{24, 48}, {0, 24, 48}}, {{48, 0, 96, 48}, {0, 48, 48, 96}},
      {{30, 10}, {0, 10, 30}}, {{-5, 10}, {-5, 10}},
      {{7, 7}, {0, 7, 7}},
  };
  for (const auto& c : cases) EXPECT_EQ(sorted_cuts_from_zero(c.cuts), c.expected);
}

TEST(SampleEvenly, SpreadsOverTheWholeList) {
  struct Case {
    std::size_t n;
    std::size_t count;
    std::vector<std::size_t> expected;
  };
  // Item i comes from index i × n / count, rounded down: for 10 into 4 that is 0, 2.5, 5 and 7.5,
  // giving 0, 2, 5 and 7.
  const Case cases[] = {
      {10, 4, {0, 2, 5, 7}},
      {3, 2, {0, 1}},
      {7, 3, {0, 2, 4}},
      {5, 1, {0}},
  };
  for (const auto& c : cases) {
    std::vector<std::size_t> working(c.n);
    // The values differ from their indices, so returning indices instead of list entries would
    // fail.
    for (std::size_t i = 0; i < c.n; ++i) working[i] = 100 + i;
    std::vector<std::size_t> expected;
    for (auto i : c.expected) expected.push_back(100 + i);
    EXPECT_EQ(sample_evenly(working, c.count), expected) << c.n << " into " << c.count;
  }
}

TEST(StartSlot, ZeroForChronologicalAndSingleUseElseADraw) {
  JobRandom rng;
  EXPECT_EQ(initial_pick_counter(5, options_for(ClipOrder::chronological), rng), 0U);
  // With single use each clip gets one turn, so starting past slot 0 would leave the clips before
  // it unused.
  EXPECT_EQ(initial_pick_counter(5, options_for(ClipOrder::random, 25, 0, 0, true), rng), 0U);
  EXPECT_EQ(initial_pick_counter(5, options_for(ClipOrder::sequential, 25, 0, 0, true), rng), 0U);
  bool seen[5] = {};
  for (int i = 0; i < 200; ++i) {
    const auto slot = initial_pick_counter(5, options_for(ClipOrder::sequential), rng);
    // Must stop the test here, because `slot` is used as an array index next.
    ASSERT_LT(slot, 5U);
    seen[slot] = true;
  }
  // 200 draws over five slots make a missed slot practically impossible, so a miss means the draw
  // does not cover the whole list.
  EXPECT_TRUE(std::all_of(std::begin(seen), std::end(seen), [](bool s) { return s; }));
}

// --- pass boundary ---

TEST(PassBoundary, SequentialRotatesOnlyAtPositiveMultiples) {
  struct Case {
    std::size_t counter;
    std::vector<std::size_t> expected;
  };
  // With three slots a new pass is due at counters 3 and 6 but not at 0, before anything was
  // picked, nor at 4. Each due call moves the first slot to the end once, whatever the pass
  // number, so 6 gives the same result as 3 from the same list.
  for (const Case& c : {Case{0, {0, 1, 2}}, Case{3, {1, 2, 0}}, Case{4, {0, 1, 2}}, Case{6, {1, 2, 0}}}) {
    SequenceState state;
    state.working = {0, 1, 2};
    state.counter = c.counter;
    JobRandom rng;
    begin_pass_if_due(state, ClipOrder::sequential, rng);
    EXPECT_EQ(state.working, c.expected) << "counter " << c.counter;
  }
}

TEST(PassBoundary, ChronologicalWrapsAround) {
  SequenceState state;
  state.working = {0, 1, 2};
  state.counter = 3;
  JobRandom rng;
  begin_pass_if_due(state, ClipOrder::chronological, rng);
  EXPECT_EQ(state.working, (std::vector<std::size_t>{0, 1, 2}));
}

TEST(PassBoundary, RandomNeverOpensWithTheClipTriedLast) {
  // Two clips are the tightest case: the one not tried last has to come first, so only one order
  // is allowed.
  for (std::size_t n : {2U, 3U, 5U}) {
    for (int seed = 0; seed < 200; ++seed) {
      SequenceState state;
      for (std::size_t i = 0; i < n; ++i) state.working.push_back(i);
      JobRandom rng;
      rng.seed_from_text("pass-" + std::to_string(seed));
      rng.shuffle(state.working);
      // A multiple of the list length, so a new pass is due and the slot tried last is the final
      // one.
      state.counter = 2 * n;
      const std::size_t tried_last = state.working.back();
      begin_pass_if_due(state, ClipOrder::random, rng);
      ASSERT_NE(state.working.front(), tried_last) << n << " clips, seed " << seed;
      // A sorted copy shows that the reshuffle neither lost nor doubled a clip.
      auto sorted = state.working;
      std::sort(sorted.begin(), sorted.end());
      for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(sorted[i], i);
    }
  }
}

TEST(PassBoundary, RandomWithOneClipDrawsNothing) {
  SequenceState state;
  state.working = {0};
  state.counter = 1;
  JobRandom rng;
  rng.seed_from_text("one-clip");
  // A twin with the same seed; if the call drew anything, the next outputs of the two would
  // differ.
  JobRandom untouched;
  untouched.seed_from_text("one-clip");
  begin_pass_if_due(state, ClipOrder::random, rng);
  EXPECT_EQ(state.working, std::vector<std::size_t>{0});
  EXPECT_EQ(rng.next_u32(), untouched.next_u32());
}

// --- clip search ---

struct SearchCase {
  const char* name;
  std::vector<long long> frames;  // one clip per value, all at 25 fps
  std::size_t counter;
  bool unique;
  long long needed;
  // A position in `working`, not a clip index; empty when no clip can hold the gap even without
  // trims.
  std::optional<std::size_t> slot;
  long long skips;
  // Each clip tried moves the counter by one, whether it was skipped or chosen.
  std::size_t counter_after;
};

TEST(ClipSearch, PicksTheFirstClipThatFitsItsTrimmedRange) {
  // Trims of 0.5 s at both ends leave out 12 + 12 frames at 25 fps.
  const SearchCase cases[] = {
      {"first fits", {60, 60}, 0, false, 25, 0, 0, 1},
      {"too short ones are skipped", {30, 40, 60}, 0, false, 25, 2, 2, 3},
      {"search wraps from the start slot", {60, 10, 20}, 1, false, 25, 0, 2, 4},
      // 30 frames hold 25 only without the trims: the fallback, not a skip.
      {"fallback without trims", {30, 20}, 0, false, 25, 0, 1, 2},
      {"first fallback is kept", {10, 30, 26}, 0, false, 25, 1, 2, 3},
      {"nothing fits at all", {10, 20}, 0, false, 25, std::nullopt, 2, 2},
      {"single use stops at the last clip", {10, 20, 60}, 1, true, 25, 2, 1, 3},
      {"single use never wraps", {60, 10, 20}, 1, true, 25, std::nullopt, 2, 3},
  };
  for (const auto& c : cases) {
    std::vector<ClipInfo> clips;
    SequenceState state;
    for (std::size_t i = 0; i < c.frames.size(); ++i) {
      clips.push_back({"clip" + std::to_string(i), c.frames[i], 25.0});
      state.working.push_back(i);
    }
    state.counter = c.counter;
    const auto search =
        search_clip(state, clips, c.needed, options_for(ClipOrder::sequential, 25, 0.5, 0.5, c.unique));
    EXPECT_EQ(search.slot, c.slot) << c.name;
    EXPECT_EQ(search.skips, c.skips) << c.name;
    EXPECT_EQ(state.counter, c.counter_after) << c.name;
  }
}

TEST(ClipSearch, ComparesInTheClipsOwnFrames) {
  // 24 timeline frames at 25 fps last 48 frames of a 50 fps clip.
  const std::vector<ClipInfo> clips = {{"short", 47, 50.0}, {"long", 48, 50.0}};
  SequenceState state;
  state.working = {0, 1};
  const auto search = search_clip(state, clips, 24, options_for(ClipOrder::sequential));
  EXPECT_EQ(search.slot, 1U);
  EXPECT_EQ(search.skips, 1);
}

// --- stitched gaps ---

TEST(StitchGap, WholeClipsFromTheirFirstFrameAtFullSpeed) {
  const std::vector<ClipInfo> clips = {
      {"a", 10, 25.0}, {"empty", 0, 25.0}, {"b", 30, 25.0}, {"fast", 20, 50.0}};
  struct Case {
    const char* name;
    std::size_t counter;
    long long needed;
    std::vector<EditEntry> expected;
  };
  // The first case fills 60 frames as 10 + 1 + 30 + 10, which leaves 9 for a second turn of the
  // first clip. In the last case 7 timeline frames need 14 frames of the 50 fps clip.
  const Case cases[] = {
      {"pieces wrap around the slots",
       0,
       60,
       {{"a", 0, 10, 25.0, 10},
        {"empty", 0, 0, 25.0, 1},  // a clip without frames still fills one frame
        {"b", 0, 30, 25.0, 30},
        {"fast", 0, 20, 50.0, 10},  // 20 frames at 50 fps cover 10 at 25
        {"a", 0, 9, 25.0, 9}}},
      {"last piece is cut to what remains", 3, 7, {{"fast", 0, 14, 50.0, 7}}},
  };
  for (const auto& c : cases) {
    SequenceState state;
    state.working = {0, 1, 2, 3};
    state.counter = c.counter;
    state.cursor = 100;
    // A position other than 0 shows that stitching ignores it, starting at frame 0, and does not
    // change it either.
    state.read_positions[0] = 5;
    stitch_gap(state, clips, c.needed, 25.0);
    ASSERT_EQ(state.entries.size(), c.expected.size()) << c.name;
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      const auto& got = state.entries[i];
      const auto& want = c.expected[i];
      EXPECT_EQ(got.path, want.path) << c.name << " piece " << i;
      EXPECT_EQ(got.startFrame, want.startFrame) << c.name << " piece " << i;
      EXPECT_EQ(got.endFrame, want.endFrame) << c.name << " piece " << i;
      EXPECT_DOUBLE_EQ(got.clip_fps, want.clip_fps) << c.name << " piece " << i;
      EXPECT_EQ(got.timeline_frames, want.timeline_frames) << c.name << " piece " << i;
    }
    // Counts gaps that were stitched, not pieces, while the counter below moves by one per piece.
    EXPECT_EQ(state.stitched_count, 1) << c.name;
    EXPECT_EQ(state.cursor, 100 + c.needed) << c.name;
    EXPECT_EQ(state.counter, c.counter + c.expected.size()) << c.name;
    EXPECT_EQ(state.read_positions.at(0), 5) << c.name << ": read positions untouched";
  }
}

// --- placing a pick ---

std::vector<std::pair<long long, long long>> source_ranges(const std::vector<EditEntry>& entries) {
  std::vector<std::pair<long long, long long>> ranges;
  for (const auto& e : entries) ranges.emplace_back(e.startFrame, e.endFrame);
  return ranges;
}

TEST(PlacePick, ReadPositionsWalkThroughTheTrimmedRange) {
  const std::vector<ClipInfo> clips = {{"a", 100, 25.0}};
  SequenceState state;
  state.working = {0};
  JobRandom rng;
  const auto options = options_for(ClipOrder::sequential, 25.0, 0.5, 0.5);  // range 12..88
  // The third pick would run from 72 to 102, past the end of the range at 88, so reading starts
  // again at 12.
  for (int i = 0; i < 4; ++i) place_pick(state, clips, 0, 30, options, rng);
  EXPECT_EQ(source_ranges(state.entries),
            (std::vector<std::pair<long long, long long>>{{12, 42}, {42, 72}, {12, 42}, {42, 72}}));
  EXPECT_EQ(state.cursor, 120);
  for (const auto& e : state.entries) EXPECT_EQ(e.timeline_frames, 30);
}

TEST(PlacePick, ReadPositionsBelongToSlots) {
  // After a rotation the clip that moves into slot 0 continues from there.
  const std::vector<ClipInfo> clips = {{"a", 100, 25.0}, {"b", 100, 25.0}};
  SequenceState state;
  state.working = {0, 1};
  state.read_positions[0] = 40;
  JobRandom rng;
  // The position 40 was stored while clip "a" held slot 0. It is not cleared on a swap, so clip
  // "b" starts at 40 and the slot moves on to 60.
  state.working = {1, 0};
  place_pick(state, clips, 0, 20, options_for(ClipOrder::sequential), rng);
  ASSERT_EQ(state.entries.size(), 1U);
  EXPECT_EQ(state.entries[0].path, "b");
  EXPECT_EQ(state.entries[0].startFrame, 40);
  EXPECT_EQ(state.read_positions.at(0), 60);
}

TEST(PlacePick, ReadPositionNeverReachesIntoTheTrimmedHead) {
  // A 25 fps clip left slot 0 at frame 20; the 60 fps clip now there trims 30
  // frames at its head.
  const std::vector<ClipInfo> clips = {{"slow", 100, 25.0}, {"fast", 300, 60.0}};
  SequenceState state;
  state.working = {1, 0};
  state.read_positions[0] = 20;
  JobRandom rng;
  // The trim of 0.5 s is 30 frames at 60 fps, so the stored 20 is raised to 30. Ten timeline
  // frames at 25 fps are 24 source frames, which gives the end 54.
  place_pick(state, clips, 0, 10, options_for(ClipOrder::chronological, 25.0, 0.5, 0.0), rng);
  ASSERT_EQ(state.entries.size(), 1U);
  EXPECT_EQ(state.entries[0].startFrame, 30);
  EXPECT_EQ(state.entries[0].endFrame, 54);
}

TEST(PlacePick, WholeRangeCases) {
  struct Case {
    const char* name;
    long long frames;
    long long needed;
    long long start;
    long long end;
    bool random_too;  // false where "random" draws its start
  };
  // Trims 0.5 s at both ends at 25 fps: 12 frames each.
  const Case cases[] = {
      {"seg equals the trimmed range", 49, 25, 12, 37, true},
      // Fits only without its trims: the range becomes the whole file.
      {"fallback uses the whole file", 30, 25, 0, 25, false},
      {"seg equals the whole file", 25, 25, 0, 25, true},
  };
  for (const auto& c : cases) {
    for (ClipOrder order : {ClipOrder::sequential, ClipOrder::random}) {
      if (order == ClipOrder::random && !c.random_too) continue;
      const std::vector<ClipInfo> clips = {{"a", c.frames, 25.0}};
      SequenceState state;
      state.working = {0};
      JobRandom rng;
      place_pick(state, clips, 0, c.needed, options_for(order, 25.0, 0.5, 0.5), rng);
      ASSERT_EQ(state.entries.size(), 1U);
      EXPECT_EQ(state.entries[0].startFrame, c.start) << c.name;
      EXPECT_EQ(state.entries[0].endFrame, c.end) << c.name;
      EXPECT_EQ(state.entries[0].timeline_frames, c.needed) << c.name;
    }
  }
}

TEST(PlacePick, RandomStartsAnywhereInTheUsableRangeWithoutReadPositions) {
  const std::vector<ClipInfo> clips = {{"a", 100, 25.0}};
  SequenceState state;
  state.working = {0};
  JobRandom rng;
  rng.seed_from_text("random-starts");
  const auto options = options_for(ClipOrder::random, 25.0, 0.5, 0.5);  // range 12..88
  // Both start values lie outside the possible starts, so the first entry replaces them.
  long long lowest = 1000;
  long long highest = -1;
  for (int i = 0; i < 300; ++i) place_pick(state, clips, 0, 30, options, rng);
  for (const auto& e : state.entries) {
    EXPECT_EQ(e.endFrame - e.startFrame, 30);
    lowest = std::min(lowest, e.startFrame);
    highest = std::max(highest, e.startFrame);
  }
  EXPECT_EQ(lowest, 12);
  // The last start that still ends inside the range is 88 - 30 = 58, and it must be reachable: a
  // draw that left out its upper end would stop at 57.
  EXPECT_EQ(highest, 58);
  // A random start must not be stored, since it would say nothing about where to continue.
  EXPECT_TRUE(state.read_positions.empty());
}

// --- the gap loop ---

std::vector<ClipInfo> long_clips(const std::vector<std::string>& names) {
  std::vector<ClipInfo> clips;
  for (const auto& name : names) clips.push_back({name, 1000, 25.0});
  return clips;
}

// Gives one cut more than gaps, because each gap lies between two neighbouring cuts.
std::vector<long long> cuts_every(long long step, int gaps) {
  std::vector<long long> cuts;
  for (int i = 0; i <= gaps; ++i) cuts.push_back(step * i);
  return cuts;
}

TEST(FillGaps, OrdersAcrossPasses) {
  struct Case {
    const char* name;
    ClipOrder order;
    std::size_t start_counter;
    std::vector<std::string> expected;
  };
  // From counter 1 the first pass has only B and C left. At counter 3 the list turns to B, C, A
  // and at counter 6 to C, A, B, which together gives the first row. The chronological order keeps
  // its list and repeats A, B, C.
  const Case cases[] = {
      {"sequential rotates at each pass", ClipOrder::sequential, 1, {"B", "C", "B", "C", "A", "C", "A", "B"}},
      {"sequential from slot 0", ClipOrder::sequential, 0, {"A", "B", "C", "B", "C", "A", "C", "A"}},
      {"chronological wraps around", ClipOrder::chronological, 0, {"A", "B", "C", "A", "B", "C", "A", "B"}},
  };
  for (const auto& c : cases) {
    JobRandom rng;
    const auto state = fill_gaps(cuts_every(10, 8), long_clips({"A", "B", "C"}), {0, 1, 2}, c.start_counter,
                                 options_for(c.order), rng);
    EXPECT_EQ(entry_paths(state.entries), c.expected) << c.name;
  }
}

TEST(FillGaps, RepeatedCutsConsumeNoPick) {
  JobRandom rng;
  const auto state = fill_gaps({0, 48, 48, 96}, long_clips({"A", "B", "C"}), {0, 1, 2}, 0,
                               options_for(ClipOrder::sequential), rng);
  // The gap from 48 to 48 has no length and is passed over, so C is still the next clip
  // afterwards.
  EXPECT_EQ(entry_paths(state.entries), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(state.counter, 2U);
}

TEST(FillGaps, TimelineCountsFromTheFirstCut) {
  JobRandom rng;
  const auto state =
      fill_gaps({-10, 20, 50}, long_clips({"A"}), {0}, 0, options_for(ClipOrder::sequential), rng);
  ASSERT_EQ(state.entries.size(), 2U);
  // The first gap runs from -10 to 20 and keeps its full 30 frames; nothing is cut off at zero.
  EXPECT_EQ(state.entries[0].timeline_frames, 30);
  EXPECT_EQ(state.entries[1].timeline_frames, 30);
}

TEST(FillGaps, NoPassBoundaryInsideAStitch) {
  // The stitch takes A, B, A (counter 3) without rotating; the next gap
  // continues at slot 1 of the unrotated list.
  const std::vector<ClipInfo> clips = {{"A", 10, 25.0}, {"B", 10, 25.0}};
  JobRandom rng;
  // Neither clip can hold 25 frames, so both count as skips and the gap is stitched from 10 + 10 +
  // 5. Had the list rotated when the stitch wrapped around, its third piece would have been B.
  const auto state = fill_gaps({0, 25, 30}, clips, {0, 1}, 0, options_for(ClipOrder::sequential), rng);
  EXPECT_EQ(entry_paths(state.entries), (std::vector<std::string>{"A", "B", "A", "B"}));
  EXPECT_EQ(state.skipped_count, 2);
  EXPECT_EQ(state.stitched_count, 1);
}

TEST(FillGaps, SingleUseEndsWhenClipsRunOutOrNoneFits) {
  struct Case {
    const char* name;
    std::vector<long long> frames;
    std::vector<long long> cuts;
    std::vector<std::string> expected;
    long long skipped;
  };
  // In the last case the gap of 45 is too long for both remaining clips. They are spent by the
  // search, so the sequence ends there, even though the final gap of 5 would have fitted either of
  // them.
  const Case cases[] = {
      {"three clips, five gaps", {100, 100, 100}, cuts_every(10, 5), {"c0", "c1", "c2"}, 0},
      {"a skipped clip is spent", {100, 5, 100}, cuts_every(10, 5), {"c0", "c2"}, 1},
      {"no remaining clip fits", {100, 10, 10}, {0, 5, 50, 55}, {"c0"}, 2},
  };
  for (const auto& c : cases) {
    std::vector<ClipInfo> clips;
    std::vector<std::size_t> working;
    for (std::size_t i = 0; i < c.frames.size(); ++i) {
      clips.push_back({"c" + std::to_string(i), c.frames[i], 25.0});
      working.push_back(i);
    }
    JobRandom rng;
    const auto state =
        fill_gaps(c.cuts, clips, working, 0, options_for(ClipOrder::sequential, 25, 0, 0, true), rng);
    EXPECT_EQ(entry_paths(state.entries), c.expected) << c.name;
    EXPECT_EQ(state.skipped_count, c.skipped) << c.name;
    // With single use a gap that no clip can hold ends the sequence instead of being stitched,
    // since stitching may use a clip more than once.
    EXPECT_EQ(state.stitched_count, 0) << c.name;
  }
}

TEST(SummaryLines, OnlyForWhatHappened) {
  const std::string skipped =
      "Skipped 2 clip pick(s) too short for their cut (Resolve would have slowed them down to "
      "fill the gap)";
  const std::string stitched =
      "1 cut(s) longer than any single clip: stitched together from several clips, all at 100% "
      "speed";
  EXPECT_TRUE(sequence_summary_lines(0, 0).empty());
  EXPECT_EQ(sequence_summary_lines(2, 0), std::vector<std::string>{skipped});
  EXPECT_EQ(sequence_summary_lines(0, 1), std::vector<std::string>{stitched});
  // When both things happened, the line about skips comes first.
  EXPECT_EQ(sequence_summary_lines(2, 1), (std::vector<std::string>{skipped, stitched}));
}

}  // namespace
}  // namespace kestrun
