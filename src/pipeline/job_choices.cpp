/*
 * Turns the text keys in the settings into enums, and stops the job with an invalid_settings error
 * where a key has no match. The whole-settings check gathers its problems into one message, while
 * the single lookups each fail on their own key.
 */
#include "pipeline/job_choices.h"

#include <optional>
#include <string>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/core/errors.h"
#include "app/core/settings.h"

namespace kestrun {

namespace {

// Unwraps a parser's result; the setting's name and the rejected key serve only the error text.
template <class Enum>
Enum required(std::optional<Enum> value, std::string_view setting, const std::string& key) {
  if (!value)
    throw KestrunError(ErrorKind::invalid_settings, fmt::format("{}: \"{}\" is not allowed", setting, key));
  return *value;
}

}  // namespace

void check_job_settings(const GenerationSettings& settings) {
  const auto problems = settings_problems(settings);
  // Two problems "a" and "b" give the single message "a; b".
  if (!problems.empty())
    throw KestrunError(ErrorKind::invalid_settings, fmt::format("{}", fmt::join(problems, "; ")));
}

CutPattern job_cut_pattern(const GenerationSettings& settings) {
  return required(parse_cut_pattern(settings.pattern_var), "pattern", settings.pattern_var);
}

ClipOrder job_clip_order(const GenerationSettings& settings) {
  return required(parse_clip_order(settings.clip_order_var), "clip order", settings.clip_order_var);
}

Subdivision job_subdivision(const GenerationSettings& settings) {
  return required(parse_subdivision(settings.subdiv_var), "subdivision", settings.subdiv_var);
}

}  // namespace kestrun
