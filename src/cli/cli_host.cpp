/*
 * Connects a command-line job to its output stream, its song bounds and the usage reporting, which
 * goes to the diagnostic log first and then to telemetry.
 */
#include "cli/cli_host.h"

#include <limits>

#include <spdlog/spdlog.h>

#include "app/telemetry/telemetry.h"

namespace kestrun {

CliJobHost::CliJobHost(std::ostream& out, std::optional<SegmentBounds> segment)
    : out_(out), segment_(segment) {}

// Flushed per line, so a reader of a pipe sees progress while the job still runs.
void CliJobHost::log(const std::string& line) { out_ << line << '\n' << std::flush; }

SegmentBounds CliJobHost::segment_bounds() {
  // Without a segment, bounds that cover any song: the whole song is used.
  if (segment_) return *segment_;
  return {0.0, std::numeric_limits<double>::infinity()};
}

void CliJobHost::show_post_export_dialog(const std::string& otio_path, int) {
  spdlog::info("Timeline written: {}", otio_path);
}

void DiagnosticUsageReporter::track_step(const std::string& step) {
  spdlog::info("usage step {}", step);
  steps_.track_step(step);
}

void DiagnosticUsageReporter::report_event(const std::string& name, const nlohmann::json& meta) {
  // With the replace handler, invalid UTF-8 in a string becomes a replacement character; the
  // default handler would throw from here.
  spdlog::info("usage event {} {}", name,
               meta.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  telemetry::report_event(name, meta);
}

}  // namespace kestrun
