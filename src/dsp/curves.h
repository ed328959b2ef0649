#pragma once

// Smoothing and slope of frame-rate curves (one value per analysis frame).

#include <span>
#include <vector>

namespace kestrun::dsp {

// Mean of the `width` values around each one, NumPy's
// np.convolve(x, np.ones(width) / width, mode="same"): value i averages
// x[i - width / 2] to x[i + (width - 1) / 2] (an even width reaches one
// further back than forward), with zeros beyond both ends and the divisor
// always `width`, so the curve falls off within width / 2 of its ends.
// The result is as long as x; for a width larger than x, NumPy returns width
// values instead, while this keeps the same rule at x's length. Throws
// std::invalid_argument when width < 1.
std::vector<double> centred_moving_average(std::span<const double> x, int width);

// Slope per frame, NumPy's np.gradient(x) (spacing 1, first-order edges):
// (x[i + 1] - x[i - 1]) / 2 inside, x[1] - x[0] at the start and
// x[n - 1] - x[n - 2] at the end. Throws std::invalid_argument for fewer
// than two values.
std::vector<double> gradient(std::span<const double> x);

}  // namespace kestrun::dsp
