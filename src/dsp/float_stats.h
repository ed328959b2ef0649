#pragma once

// Single-precision sums and spreads with the rounding of NumPy's reductions,
// so that statistics of float32 data agree bit for bit with the reference.

#include <span>

namespace kestrun::dsp {

// Pairwise (cascade) sum: blocks of up to 128 values summed with eight
// running partial sums, larger ranges split in two.
float pairwise_sum(std::span<const float> values);

// Sample standard deviation (ddof = 1) in single precision; 0 for fewer than
// two values.
float sample_std(std::span<const float> values);

}  // namespace kestrun::dsp
