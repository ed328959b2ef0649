#pragma once

// What the generation job needs from the program that runs it: a window or the
// command line.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kestrun {

struct SegmentBounds {
  double start_s = 0.0;
  double end_s = 60.0;
};

class JobHost {
 public:
  virtual ~JobHost() = default;
  // One line for the log pane; may be called from the job's thread.
  virtual void log(const std::string& line) = 0;
  // The job's failure: its error line ("\n❌ ERROR: ...") and its multi-line
  // diagnostic trace (its kind, message and the source place it arose in).
  // By default both go to the log, one after the other; a window keeps the
  // trace in its diagnostic log, because the log pane is for the user and
  // names no source files.
  virtual void log_failure(const std::string& error_line, const std::string& trace) {
    log(error_line);
    log(trace);
  }
  // Stage `index` (counted from 1) of `count` begins; a window shows it as
  // the job's progress. Called from the job's thread.
  virtual void stage_started(int index, int count, std::string_view name) {
    (void)index, (void)count, (void)name;
  }
  // The song segment as the user set it at this moment.
  virtual SegmentBounds segment_bounds() = 0;
  // Show the post-export dialog for the written file after `delay_ms`.
  virtual void show_post_export_dialog(const std::string& otio_path, int delay_ms) = 0;
  // The job has ended, successfully or not: make Generate usable again.
  virtual void job_finished() = 0;
};

// Usage steps and events. Implementations may fail; the job ignores failures.
class UsageReporter {
 public:
  virtual ~UsageReporter() = default;
  // A usage step, sent at most once per run of the program.
  virtual void track_step(const std::string& step) = 0;
  virtual void report_event(const std::string& name, const nlohmann::json& meta) = 0;
};

// Reports nothing.
class NullUsageReporter : public UsageReporter {
 public:
  void track_step(const std::string&) override {}
  void report_event(const std::string&, const nlohmann::json&) override {}
};

}  // namespace kestrun
