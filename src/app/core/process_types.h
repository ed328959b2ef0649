#pragma once

// What a child process is started with and what it leaves behind.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kestrun {

struct ProcessOptions {
  std::optional<double> timeout_s;  // kill the child when it runs longer
  // Kill the child when it gives nothing on its standard output or error
  // for this long, as a child that hangs does; run_process then throws.
  std::optional<double> silence_limit_s;
  // Kill the child when its standard output grows past this many bytes;
  // run_process then throws. What it wrote up to then is not kept.
  std::optional<std::size_t> output_limit_bytes;
  bool capture_stderr = false;  // standard error is discarded otherwise
  // Windows process-creation flags as the caller gave them; absent when the
  // caller gave none.
  std::optional<std::uint32_t> creation_flags;
  // Given each piece of standard output as it arrives, in order, on the
  // thread that waits for the child; the output is also collected in
  // ProcessResult::out unless collect_output is false. A failure it throws
  // ends the child and reaches the caller.
  std::function<void(std::string_view)> on_output;
  bool collect_output = true;
};

struct ProcessResult {
  int exit_code = -1;      // the child's exit status; minus the signal number when killed
  bool timed_out = false;  // the time limit passed and the child was killed
  std::string out;         // standard output
  std::string err;         // standard error, when captured
};

}  // namespace kestrun
