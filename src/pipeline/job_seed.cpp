/*
 * Builds the seed text from the settings that have a seed position, ordered by that position and
 * not by their place in the table.
 */
#include "pipeline/job_seed.h"

#include <map>

#include <fmt/format.h>

#include "app/core/settings.h"

namespace kestrun {

std::string job_seed_text(const GenerationSettings& s) {
  const GenerationSettings defaults;
  std::map<int, std::string> parts;
  for (const auto& setting : SETTINGS) {
    if (setting.seed_position < 0) continue;
    std::string text = setting_text(setting, s);
    // A setting left at its default adds nothing, so its presence in the table leaves the text
    // unchanged.
    if (setting.seed_when_set && text == setting_text(setting, defaults)) continue;
    // A part given only when set says which setting it is.
    if (setting.seed_when_set) text = fmt::format("{}={}", setting.option, text);
    parts[setting.seed_position] = std::move(text);
  }
  std::string text;
  for (const auto& [position, part] : parts) {
    if (!text.empty()) text += '-';
    text += part;
  }
  return text;
}

}  // namespace kestrun
