#pragma once

// The job generator: one MT19937 per generation job, seeded from an MD5 digest
// of a seed text, with the draw kinds every random step of the job uses.

#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrun {

// The reference MT19937 (Matsumoto & Nishimura), with the reference array
// initialisation; std::mt19937 offers only seed_seq, which seeds differently.
class Mt19937 {
 public:
  Mt19937();
  void init_by_array(std::span<const std::uint32_t> key);
  std::uint32_t next_u32();

 private:
  void init_genrand(std::uint32_t seed);
  void twist();

  static constexpr int kN = 624;
  std::array<std::uint32_t, kN> state_{};
  int index_ = kN + 1;
};

// The 48-bit value of a seed text: the first 12 hex digits of the MD5 of its
// UTF-8 bytes, read as one base-16 number.
std::uint64_t seed_value_from_text(std::string_view seed_text);

class JobRandom {
 public:
  JobRandom();  // seeded with the value 0

  // Seeds with `value` through the array initialisation, with the value's
  // 32-bit words, least significant first (one word for values below 2^32).
  void seed(std::uint64_t value);
  void seed_from_text(std::string_view seed_text) { seed(seed_value_from_text(seed_text)); }

  std::uint32_t next_u32() { return mt_.next_u32(); }

  // k random bits (0 <= k <= 64) as a number; 32-bit words least significant
  // first, the last word taken from its top bits.
  std::uint64_t random_bits(int k);

  // Real in [0, 1) with 53 random bits, from two outputs.
  double uniform();

  // lo + (hi - lo) * uniform().
  double uniform(double lo, double hi) { return lo + (hi - lo) * uniform(); }

  // Index in 0..n-1, each equally likely: rejection sampling on the bit
  // length of n. n must be positive.
  std::uint64_t pick_index(std::uint64_t n);

  // Whole number in lo..hi inclusive: lo plus a pick of one of hi - lo + 1.
  long long uniform_int(long long lo, long long hi);

  // Index of the first element whose running weight sum exceeds
  // uniform() * total weight, or the last index when none does.
  std::size_t weighted_index(std::span<const double> weights);

  // Uniform shuffle: i from size - 1 down to 1, j picked among 0..i, swap.
  template <class T>
  void shuffle(std::vector<T>& items) {
    for (std::size_t i = items.size(); i-- > 1;) {
      const auto j = static_cast<std::size_t>(pick_index(i + 1));
      using std::swap;
      swap(items[i], items[j]);
    }
  }

 private:
  Mt19937 mt_;
};

}  // namespace kestrun
