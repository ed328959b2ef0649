#pragma once

// The diagnostic log: one line per record with the local time stamp, the
// logger's name, the upper-case level name and the message.

#include <optional>
#include <string>

#include <spdlog/spdlog.h>

namespace kestrun {

struct DiagnosticLogOptions {
  std::optional<std::string> file_path;  // appended to, UTF-8
  bool to_stderr = true;
  spdlog::level::level_enum stderr_level = spdlog::level::info;
};

// Installs the default logger "kestrun" with the given outputs, at level INFO.
// Throws spdlog::spdlog_ex when the file cannot be opened.
void setup_diagnostic_log(const DiagnosticLogOptions& options);

// The line pattern, for tests: "2026-01-02 03:04:05,678 kestrun INFO message".
inline constexpr const char* kDiagnosticPattern = "%Y-%m-%d %H:%M:%S,%e %n %* %v";

}  // namespace kestrun
