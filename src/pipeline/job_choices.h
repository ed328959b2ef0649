#pragma once

// The job's named choices as enums, read from the text keys of its settings.

#include "app/core/choices.h"
#include "app/core/types.h"

namespace kestrun {

// Throws KestrunError (invalid_settings) naming every setting whose value is
// not allowed; the job runs this before anything else.
void check_job_settings(const GenerationSettings& settings);

// Each throws KestrunError (invalid_settings) when the key names no choice.
CutPattern job_cut_pattern(const GenerationSettings& settings);
ClipOrder job_clip_order(const GenerationSettings& settings);
Subdivision job_subdivision(const GenerationSettings& settings);

}  // namespace kestrun
