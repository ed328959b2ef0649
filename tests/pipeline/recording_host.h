#pragma once

// A job host for tests: it keeps every log line, dialog request and finish
// call, and answers with a segment the test may set.

#include <string>
#include <utility>
#include <vector>

#include "pipeline/job_host.h"

namespace kestrun::test {

class RecordingHost : public JobHost {
 public:
  void log(const std::string& line) override { lines.push_back(line); }
  SegmentBounds segment_bounds() override { return segment; }
  void show_post_export_dialog(const std::string& path, int delay_ms) override {
    dialogs.emplace_back(path, delay_ms);
  }
  void job_finished() override { ++finished; }

  // The lines that start with `prefix`.
  std::vector<std::string> starting_with(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const auto& line : lines) {
      if (line.starts_with(prefix)) found.push_back(line);
    }
    return found;
  }

  std::vector<std::string> lines;
  SegmentBounds segment{0.0, 1e9};
  std::vector<std::pair<std::string, int>> dialogs;
  int finished = 0;
};

}  // namespace kestrun::test
