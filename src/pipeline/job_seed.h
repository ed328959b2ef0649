#pragma once

#include <string>

#include "app/core/types.h"

namespace kestrun {

// The text the job generator is seeded from: song path, pattern, clip order,
// single use, sensitivity, both trims, clip count, humanize and its intensity,
// joined by "-". Only these settings change the seed.
std::string job_seed_text(const GenerationSettings& settings);

}  // namespace kestrun
