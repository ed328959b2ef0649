/*
 * Gathers all setting problems into one exception, joined by "; ", so that one attempt shows every
 * value to correct.
 */
#include "pipeline/job_choices.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/core/errors.h"
#include "app/core/settings.h"

namespace kestrun {

void check_job_settings(const GenerationSettings& settings) {
  const auto problems = settings_problems(settings);
  if (!problems.empty())
    throw KestrunError(ErrorKind::invalid_settings, fmt::format("{}", fmt::join(problems, "; ")));
}

}  // namespace kestrun
