#pragma once

// The cut pattern engine: picks the timeline frames on which the picture cuts
// from the beat, upbeat and bar frames of the song and a pattern name.

#include <vector>

#include "app/core/choices.h"
#include "app/core/job_random.h"

namespace kestrun {

// Cut frames for `pattern`. All frames are whole frames at the timeline
// rate; beat, upbeat and bar frames are ascending, every bar frame is also a
// beat frame, and `energy_data` holds one value in 0..1 per beat frame (a
// shorter list leaves the remaining beats without a value).
//
// Without beat frames the result is empty for every pattern. every_beat,
// half_time, wedding and every_bar keep the input order and its duplicates;
// energy_map does so too when it falls back to the bar frames. Every other
// result is ascending and without duplicates.
//
// Only random_energy_fast draws from `rng`: one uniform real per beat frame,
// then one per upbeat frame, whatever the outcomes.
std::vector<long long> apply_cut_pattern(const std::vector<long long>& beat_frames,
                                         const std::vector<long long>& upbeat_frames, CutPattern pattern,
                                         const std::vector<double>& energy_data,
                                         const std::vector<long long>& bar_frames, JobRandom& rng);

}  // namespace kestrun
