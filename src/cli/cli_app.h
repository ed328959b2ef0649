#pragma once

#include <ostream>

namespace kestrun {

// Exit statuses of kestrun-cli.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitJobFailed = 1;
inline constexpr int kExitUsage = 2;

// The whole command line: parses argv, refuses bad input with one line on
// `err`, runs the job with its log lines on `out`.
int run_cli(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace kestrun
