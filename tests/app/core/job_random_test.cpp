#include "app/core/job_random.h"

#include <gtest/gtest.h>

#include <vector>

namespace kestrun {
namespace {

TEST(Mt19937, MatchesTheReferenceOutputsOfInitByArray) {
  // First outputs of the reference mt19937ar.c for init_by_array({0x123, 0x234, 0x345, 0x456}).
  Mt19937 mt;
  const std::uint32_t key[] = {0x123, 0x234, 0x345, 0x456};
  mt.init_by_array(key);
  const std::vector<std::uint32_t> expected = {1067595299U, 955945823U,  477289528U,  4107218783U,
                                               4228976476U, 3344332714U, 3355579695U, 227628506U,
                                               810200273U,  2591290167U};
  for (std::uint32_t value : expected) EXPECT_EQ(mt.next_u32(), value);
}

// Expected values below are those of Python's random module, whose generator
// the job reproduces (seed(int), random(), randrange, randint, shuffle).
TEST(JobRandom, UniformRealsMatchTheReferenceConstruction) {
  JobRandom rng;
  rng.seed(42);
  EXPECT_EQ(rng.uniform(), 0.6394267984578837);
  EXPECT_EQ(rng.uniform(), 0.025010755222666936);
}

TEST(JobRandom, SeedsWithEveryThirtyTwoBitWordLeastSignificantFirst) {
  JobRandom rng;
  rng.seed((1ULL << 40) + 5);
  EXPECT_EQ(rng.next_u32(), 2166296868U);
  EXPECT_EQ(rng.next_u32(), 2220160828U);
  EXPECT_EQ(rng.next_u32(), 1153647273U);
}

TEST(JobRandom, PicksWithoutBiasByRejectionOnTheBitLengthOfN) {
  JobRandom rng;
  rng.seed(42);
  std::vector<std::uint64_t> picks;
  for (int i = 0; i < 8; ++i) picks.push_back(rng.pick_index(10));
  EXPECT_EQ(picks, (std::vector<std::uint64_t>{1, 0, 4, 3, 3, 2, 1, 8}));

  rng.seed(7);
  std::vector<long long> ints;
  for (int i = 0; i < 6; ++i) ints.push_back(rng.uniform_int(3, 9));
  EXPECT_EQ(ints, (std::vector<long long>{5, 4, 6, 8, 3, 3}));
  // More than 32 bits: two words, the second one's top bits.
  EXPECT_EQ(rng.pick_index(1ULL << 40), 803563169809ULL);

  EXPECT_THROW(rng.pick_index(0), std::invalid_argument);
}

TEST(JobRandom, ShufflesLikeTheReferenceShuffle) {
  JobRandom rng;
  rng.seed(7);
  std::vector<int> items = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  rng.shuffle(items);
  EXPECT_EQ(items, (std::vector<int>{8, 3, 1, 4, 7, 0, 9, 6, 2, 5}));
}

TEST(JobRandom, WeightedPickTakesTheFirstRunningSumAboveTheDraw) {
  JobRandom rng;
  rng.seed(99);
  const double weights[] = {0.2, 0.5, 0.3};
  EXPECT_EQ(rng.weighted_index(weights), 1U);

  // A draw beyond every running sum (all weights zero) gives the last element.
  const double zeros[] = {0.0, 0.0, 0.0};
  EXPECT_EQ(rng.weighted_index(zeros), 2U);
}

TEST(JobRandom, SeedTextGoesThroughMd5AndItsFirstTwelveHexDigits) {
  const std::string text = "/music/song.mp3-energy_map-sequential-False-0.5-0.0-0.0-3-False-1.0";
  EXPECT_EQ(seed_value_from_text(text), 87889619034804ULL);  // 0x4fef6585a2b4
  JobRandom rng;
  rng.seed_from_text(text);
  EXPECT_EQ(rng.uniform(), 0.5885328531188203);
}

}  // namespace
}  // namespace kestrun
