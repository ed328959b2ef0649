#include "cli/cli_host.h"

#include <cerrno>
#include <cstring>
#include <limits>

#include <spdlog/spdlog.h>

#include "app/telemetry/telemetry.h"

namespace kestrun {

bool OutputChannel::write(std::string_view text) {
  if (failed_) return false;
  errno = 0;
  stream_ << text << std::flush;
  if (!stream_) {
    failed_ = true;
    error_ = errno;
  }
  return !failed_;
}

bool OutputChannel::closed_by_reader() const { return failed_ && (error_ == EPIPE || error_ == EBADF); }

std::string OutputChannel::failure_text() const {
  return error_ != 0 ? std::string(std::strerror(error_)) : std::string("the write failed");
}

CliJobHost::CliJobHost(OutputChannel& log, std::ostream* err, std::optional<SegmentBounds> segment)
    : log_(log), err_(err), segment_(segment) {}

void CliJobHost::log(const std::string& line) {
  const std::lock_guard<std::mutex> hold(lock_);
  log_.write(line + '\n');
}

void CliJobHost::log_failure(const std::string& error_line, const std::string& trace) {
  log(error_line);
  if (err_) {
    // Without the empty line that sets it apart in the log.
    const std::string_view line = std::string_view(error_line).substr(error_line.starts_with('\n') ? 1 : 0);
    *err_ << line << '\n' << std::flush;
  }
  // Not at level ERROR: the job reports its failure as one usage event itself.
  spdlog::info("{}", trace);
}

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
