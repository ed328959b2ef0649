#include "pipeline/job_seed.h"

#include <map>

#include "app/core/settings.h"

namespace kestrun {

std::string job_seed_text(const GenerationSettings& s) {
  std::map<int, std::string> parts;
  for (const auto& setting : SETTINGS) {
    if (setting.seed_position >= 0) parts[setting.seed_position] = setting_text(setting, s);
  }
  std::string text;
  for (const auto& [position, part] : parts) {
    if (!text.empty()) text += '-';
    text += part;
  }
  return text;
}

}  // namespace kestrun
