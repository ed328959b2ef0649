/*
 * Joins ten settings in a fixed order; clips enter only by their number, so swapping one clip for
 * another leaves the text, and so the seed, unchanged.
 */
#include "pipeline/job_seed.h"

#include <fmt/format.h>

#include "app/core/text_format.h"

namespace kestrun {

std::string job_seed_text(const GenerationSettings& s) {
  return fmt::format("{}-{}-{}-{}-{}-{}-{}-{}-{}-{}", s.audio_path.value_or(""), s.pattern_var,
                     s.clip_order_var, bool_word(s.unique_var), repr_real(s.sensitivity_var),
                     repr_real(s.trim_start_var), repr_real(s.trim_end_var), s.clips_files.size(),
                     bool_word(s.humanize_var), repr_real(s.humanize_intensity_var));
}

}  // namespace kestrun
