#pragma once

#include "app/core/types.h"

namespace kestrun {

// Throws KestrunError (invalid_settings) naming every setting whose value is
// not allowed; the job runs this before anything else.
void check_job_settings(const GenerationSettings& settings);

}  // namespace kestrun
