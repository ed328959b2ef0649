#include "cli/cli_host.h"

#include <spdlog/spdlog.h>

#include "app/telemetry/telemetry.h"
#include "media/stream_info.h"

namespace kestrun {

CliJobHost::CliJobHost(std::ostream& out, std::string song_path,
                       std::optional<SegmentBounds> segment, ToolLocator tools)
    : out_(out), song_path_(std::move(song_path)), segment_(segment), tools_(std::move(tools)) {}

void CliJobHost::log(const std::string& line) { out_ << line << '\n' << std::flush; }

SegmentBounds CliJobHost::segment_bounds() {
  if (segment_) return *segment_;
  return {0.0, get_audio_info(song_path_, tools_).duration_s};
}

void CliJobHost::show_post_export_dialog(const std::string& otio_path, int) {
  spdlog::info("Timeline written: {}", otio_path);
}

void DiagnosticUsageReporter::track_step(const std::string& step) {
  spdlog::info("usage step {}", step);
  steps_.track_step(step);
}

void DiagnosticUsageReporter::report_event(const std::string& name, const nlohmann::json& meta) {
  spdlog::info("usage event {} {}", name,
               meta.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  telemetry::report_event(name, meta);
}

}  // namespace kestrun
