#pragma once

// A mono signal, as the analyses take it.

#include <vector>

namespace kestrun {

// Full scale is -1 to 1 (lossy decoders may overshoot it slightly; values
// pass unchanged, as the reference analysis sees them).
struct AudioSignal {
  std::vector<float> samples;
  int sample_rate = 22050;  // Hz

  double duration_s() const {
    return sample_rate > 0 ? static_cast<double>(samples.size()) / sample_rate : 0.0;
  }
};

}  // namespace kestrun
