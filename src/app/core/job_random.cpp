/*
 * Produces the job's repeatable random numbers. A seed is split into 32-bit words that fill the
 * generator's state, and every kind of draw is built on next_u32. Each draw uses up outputs, so
 * changing how many one takes, or their order, changes all later results for the same seed.
 */
#include "app/core/job_random.h"

#include <bit>
#include <string>

#include "app/core/text_format.h"

namespace kestrun {

Mt19937::Mt19937() { init_genrand(5489U); }

void Mt19937::init_genrand(std::uint32_t seed) {
  state_[0] = seed;
  for (int i = 1; i < kN; ++i) {
    state_[i] = 1812433253U * (state_[i - 1] ^ (state_[i - 1] >> 30)) + static_cast<std::uint32_t>(i);
  }
  // Marks the state as used up, so that the next draw twists it first.
  index_ = kN;
}

void Mt19937::init_by_array(std::span<const std::uint32_t> key) {
  init_genrand(19650218U);
  int i = 1;
  std::size_t j = 0;
  const std::size_t key_length = key.size();
  // Runs long enough to touch the whole state and to use every key word; a shorter key is
  // repeated. The key must hold at least one word, as key[0] is read at once.
  for (std::size_t k = std::max<std::size_t>(kN, key_length); k > 0; --k) {
    state_[i] = (state_[i] ^ ((state_[i - 1] ^ (state_[i - 1] >> 30)) * 1664525U)) + key[j] +
                static_cast<std::uint32_t>(j);
    ++i;
    ++j;
    if (i >= kN) {
      // Word 0 takes the last word's value because the next step, at i = 1, mixes in its left
      // neighbour.
      state_[0] = state_[kN - 1];
      i = 1;
    }
    if (j >= key_length) j = 0;
  }
  for (int k = kN - 1; k > 0; --k) {
    state_[i] =
        (state_[i] ^ ((state_[i - 1] ^ (state_[i - 1] >> 30)) * 1566083941U)) - static_cast<std::uint32_t>(i);
    ++i;
    if (i >= kN) {
      state_[0] = state_[kN - 1];
      i = 1;
    }
  }
  state_[0] = 0x80000000U;  // non-zero initial state is assured
  index_ = kN;
}

void Mt19937::twist() {
  constexpr int kM = 397;
  constexpr std::uint32_t kMatrixA = 0x9908b0dfU;
  constexpr std::uint32_t kUpper = 0x80000000U;
  constexpr std::uint32_t kLower = 0x7fffffffU;
  for (int k = 0; k < kN; ++k) {
    const std::uint32_t y = (state_[k] & kUpper) | (state_[(k + 1) % kN] & kLower);
    // The update is in place: once k + kM wraps round, it reads words already renewed in this
    // pass, so the loop must run upwards.
    state_[k] = state_[(k + kM) % kN] ^ (y >> 1) ^ ((y & 1U) ? kMatrixA : 0U);
  }
  index_ = 0;
}

std::uint32_t Mt19937::next_u32() {
  if (index_ >= kN) twist();
  std::uint32_t y = state_[index_++];
  y ^= (y >> 11);
  y ^= (y << 7) & 0x9d2c5680U;
  y ^= (y << 15) & 0xefc60000U;
  y ^= (y >> 18);
  return y;
}

std::uint64_t seed_value_from_text(std::string_view seed_text) {
  // Twelve hex digits are 48 bits, which always fit the 64-bit result.
  return std::stoull(md5_hex(seed_text).substr(0, 12), nullptr, 16);
}

JobRandom::JobRandom() { seed(0); }

void JobRandom::seed(std::uint64_t value) {
  std::vector<std::uint32_t> words;
  // A do loop, so that the value 0 still gives one word. For example, 2^32 + 5 gives the words 5
  // and 1.
  do {
    words.push_back(static_cast<std::uint32_t>(value & 0xffffffffU));
    value >>= 32;
  } while (value != 0);
  mt_.init_by_array(words);
}

std::uint64_t JobRandom::random_bits(int k) {
  if (k < 0 || k > 64) throw std::invalid_argument("random_bits: k must be within 0..64");
  // Handled apart, because the shift below would be by 32, which is undefined for a 32-bit word.
  if (k == 0) return 0;
  if (k <= 32) return next_u32() >> (32 - k);
  const std::uint64_t low = next_u32();
  // For k = 40 the shift is 24, leaving the top 8 bits of the second word above the 32 of the
  // first.
  const std::uint64_t high = next_u32() >> (64 - k);
  return low | (high << 32);
}

double JobRandom::uniform() {
  const std::uint32_t a = next_u32() >> 5;
  const std::uint32_t b = next_u32() >> 6;
  // Joins 27 and 26 bits: a is multiplied by 2^26, b fills the low bits, and the sum is divided by
  // 2^53.
  return (a * 67108864.0 + b) * (1.0 / 9007199254740992.0);
}

std::uint64_t JobRandom::pick_index(std::uint64_t n) {
  if (n == 0) throw std::invalid_argument("pick_index: cannot pick from an empty range");
  // For n = 5 this is 3 bits, so 5, 6 and 7 are drawn again; a remainder instead would favour the
  // low indices.
  const int bits = std::bit_width(n);
  std::uint64_t r = random_bits(bits);
  while (r >= n) r = random_bits(bits);
  return r;
}

long long JobRandom::uniform_int(long long lo, long long hi) {
  if (hi < lo) throw std::invalid_argument("uniform_int: empty range");
  const auto span = static_cast<std::uint64_t>(hi - lo) + 1;
  return lo + static_cast<long long>(pick_index(span));
}

std::size_t JobRandom::weighted_index(std::span<const double> weights) {
  if (weights.empty()) throw std::invalid_argument("weighted_index: no elements");
  double total = 0.0;
  for (double w : weights) total += w;
  const double x = uniform() * total;
  double running = 0.0;
  for (std::size_t i = 0; i < weights.size(); ++i) {
    running += weights[i];
    // Weights 1 and 3 with a draw of 0.25 give x = 1: the first sum, 1, does not exceed it, so
    // index 1 is returned. The strict test also passes over zero weights.
    if (running > x) return i;
  }
  // Reached when all weights are zero, as no sum then exceeds x.
  return weights.size() - 1;
}

}  // namespace kestrun
