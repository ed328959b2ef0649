#pragma once

// Digital Butterworth band-pass design, as scipy.signal.butter(order,
// [low, high], btype="band") makes it.

#include "dsp/iir_filter.h"

namespace kestrun::dsp {

// Band-pass with pass band [low, high], both given as fractions of the
// Nyquist frequency (half the sample rate), 0 < low < high < 1. The analog
// prototype of `order` poles is shifted to the band, which doubles them, and
// mapped to z by the bilinear transform with pre-warped edges: order 4 gives
// 8 poles and b, a of 9 coefficients each, a[0] = 1. Computed in double
// precision with the arithmetic of scipy's design steps (prototype poles,
// band shift, bilinear map, polynomial expansion), so coefficients agree with
// scipy's to a few units in the last place. Throws std::invalid_argument for
// an order below 1 or edges out of range.
TransferFunction butterworth_bandpass(int order, double low, double high);

}  // namespace kestrun::dsp
