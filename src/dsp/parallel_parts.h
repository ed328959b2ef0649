#pragma once

// Work over n independent items, split into parts that depend on n alone:
// the parts run on the work pool's threads, as many at once as it has, and
// since the split never changes with the machine, neither do the results.

#include <algorithm>
#include <cstddef>
#include <utility>

#include "app/core/work_pool.h"

namespace kestrun::dsp {

// At most this many parts: a few per core of a large machine, so that parts
// of uneven cost still even out.
inline constexpr std::size_t kMaxParts = 64;

// How many parts n items make when no part may hold fewer than min_part
// items (min_part >= 1): between 1 and kMaxParts.
constexpr std::size_t part_count(std::size_t n, std::size_t min_part) {
  return std::clamp<std::size_t>(n / std::max<std::size_t>(min_part, 1), 1, kMaxParts);
}

// First item of part `part` of `parts` over n items.
constexpr std::size_t part_begin(std::size_t n, std::size_t parts, std::size_t part) {
  return n / parts * part + std::min(part, n % parts);
}

// Calls work(part, begin, end) for each of the `parts` parts of [0, n)
// (part_begin), on the work pool. A failure of one part is rethrown once
// every part has ended.
template <class Work>
void run_in_fixed_parts(std::size_t n, std::size_t parts, Work&& work) {
  run_tasks(parts, [&](std::size_t part) {
    work(part, part_begin(n, parts, part), part_begin(n, parts, part + 1));
  });
}

// run_in_fixed_parts with part_count(n, min_part) parts.
template <class Work>
void run_in_parts(std::size_t n, std::size_t min_part, Work&& work) {
  run_in_fixed_parts(n, part_count(n, min_part), std::forward<Work>(work));
}

}  // namespace kestrun::dsp
