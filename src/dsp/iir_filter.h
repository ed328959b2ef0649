#pragma once

// Recursive (IIR) filtering of a signal by a rational transfer function, one
// way and forward-backward, as scipy.signal's lfilter and filtfilt.

#include <optional>
#include <span>
#include <vector>

namespace kestrun::dsp {

// H(z) = (b[0] + b[1] z^-1 + ... ) / (a[0] + a[1] z^-1 + ...).
struct TransferFunction {
  std::vector<double> b;  // numerator
  std::vector<double> a;  // denominator; a[0] must not be 0
};

// Runs the filter over x in direct form II transposed,
//   y[n] = b[0] x[n] + z[0],
//   z[i] = b[i + 1] x[n] - a[i + 1] y[n] + z[i + 1],
// with b and a divided by a[0] and padded with zeros to one length m.
// `state` holds the m - 1 delays z: read as the initial state, left as the
// final one. Throws std::invalid_argument for empty coefficients, a[0] = 0 or
// a state of the wrong size.
std::vector<double> lfilter(const TransferFunction& filter, std::span<const double> x,
                            std::span<double> state);

// The state of the filter after a long run of ones (its step response at
// rest): started from x[0] times this state, a signal that starts with a
// constant starts without a transient. Throws std::invalid_argument like
// lfilter, and when the filter has no steady state (a pole at z = 1).
std::vector<double> lfilter_zi(const TransferFunction& filter);

struct FiltfiltParams {
  // Samples mirrored at each end (the signal reflected about its end value,
  // 2 x[0] - x[k]); default 3 max(len(a), len(b)), 27 for 9 coefficients.
  std::optional<int> padlen;
};

// Zero-phase filtering: the padded signal filtered forward from
// lfilter_zi times its first sample, the result filtered backward likewise,
// the padding cut off again. The magnitude response is squared and the phase
// cancels. The extension is computed in the precision of the input (as
// scipy does for float32 data), everything else in double precision. A pass
// over a long signal (from about 6 s at 22050 Hz) runs in two halves at once
// when the filter forgets its state within an eighth of the signal; the
// result then differs from one run's by rounding only. Throws
// std::invalid_argument when the signal is not longer than padlen.
std::vector<double> filtfilt(const TransferFunction& filter, std::span<const double> x,
                             const FiltfiltParams& params = {});
std::vector<double> filtfilt(const TransferFunction& filter, std::span<const float> x,
                             const FiltfiltParams& params = {});

}  // namespace kestrun::dsp
