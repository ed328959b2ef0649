#pragma once

#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "app/telemetry/usage_steps.h"
#include "pipeline/job_host.h"

namespace kestrun {

// Standard output or standard error as the log or the report is written to
// it. After the first write that fails nothing more is written to it: a
// reader that went away (`| head -1`) or a full disk stops the log, never the
// job.
class OutputChannel {
 public:
  explicit OutputChannel(std::ostream& stream) : stream_(stream) {}

  // Writes `text` and flushes it; false when this or an earlier write failed.
  bool write(std::string_view text);
  bool failed() const { return failed_; }
  // True when the failure says that no one reads the output any more (a
  // closed pipe or descriptor), which the user asked for; false for a real
  // loss, such as a full disk, or when nothing failed.
  bool closed_by_reader() const;
  // The reason of the failure in words, e.g. "No space left on device".
  std::string failure_text() const;
  std::ostream& stream() { return stream_; }

 private:
  std::ostream& stream_;
  bool failed_ = false;
  int error_ = 0;  // errno of the write that failed, 0 when unknown
};

// Runs a job for the command line: log lines go to `log` exactly as the log
// pane would show them. A failure's error line goes to `log` and, when the log
// is not already there, to standard error (`err`); its trace goes to the
// diagnostic log, which --verbose shows on standard error.
class CliJobHost : public JobHost {
 public:
  // Without a segment the whole song is used, as after the window has read
  // the song's length. `err` is null when the log itself goes to standard
  // error.
  CliJobHost(OutputChannel& log, std::ostream* err, std::optional<SegmentBounds> segment);

  void log(const std::string& line) override;
  void log_failure(const std::string& error_line, const std::string& trace) override;
  SegmentBounds segment_bounds() override;
  void show_post_export_dialog(const std::string& otio_path, int delay_ms) override;
  void job_finished() override {}

 private:
  std::mutex lock_;  // one line at a time, whichever thread writes it
  OutputChannel& log_;
  std::ostream* err_;
  std::optional<SegmentBounds> segment_;
};

// Writes usage steps and events to the diagnostic log, and hands them to the
// telemetry client, which sends them only when a service origin is configured
// and the preference file does not turn telemetry off.
class DiagnosticUsageReporter : public UsageReporter {
 public:
  void track_step(const std::string& step) override;
  void report_event(const std::string& name, const nlohmann::json& meta) override;

 private:
  telemetry::UsageSteps steps_;
};

}  // namespace kestrun
