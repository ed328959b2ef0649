/*
 * Builds the program's default spdlog logger from up to two sinks, a file and stderr, which share
 * one line pattern. A custom flag supplies the level name, since the pattern's "%*" means nothing
 * to spdlog by itself.
 */
#include "app/core/diagnostic_log.h"

#include <memory>
#include <vector>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

namespace kestrun {

namespace {

// "%*": the level name in capitals (INFO, WARNING, ERROR, CRITICAL, DEBUG).
class UpperLevelFlag : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    const std::string_view name = level_name(msg.level);
    dest.append(name.data(), name.data() + name.size());
  }
  // spdlog copies a formatter for each sink, and its custom flags with it.
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<UpperLevelFlag>(); }

 private:
  static std::string_view level_name(spdlog::level::level_enum level) {
    switch (level) {
      case spdlog::level::trace:
        return "TRACE";
      case spdlog::level::debug:
        return "DEBUG";
      case spdlog::level::info:
        return "INFO";
      case spdlog::level::warn:
        return "WARNING";
      case spdlog::level::err:
        return "ERROR";
      case spdlog::level::critical:
        return "CRITICAL";
      default:
        return "NOTSET";
    }
  }
};

std::unique_ptr<spdlog::formatter> make_formatter() {
  auto formatter = std::make_unique<spdlog::pattern_formatter>();
  // The flag must be registered before the pattern is set, because setting the pattern is what
  // looks up the flags.
  formatter->add_flag<UpperLevelFlag>('*').set_pattern(kDiagnosticPattern);
  return formatter;
}

}  // namespace

void setup_diagnostic_log(const DiagnosticLogOptions& options) {
  std::vector<spdlog::sink_ptr> sinks;
  if (options.file_path) {
    auto file = std::make_shared<spdlog::sinks::basic_file_sink_mt>(*options.file_path, false);
    file->set_level(spdlog::level::info);
    sinks.push_back(file);
  }
  if (options.to_stderr) {
    auto console = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    // This can only narrow the output: the logger's own level drops anything below INFO before a
    // sink sees it.
    console->set_level(options.stderr_level);
    sinks.push_back(console);
  }
  auto logger = std::make_shared<spdlog::logger>("kestrun", sinks.begin(), sinks.end());
  // Set after the sinks are attached, as the logger hands the formatter on to the sinks it holds.
  logger->set_formatter(make_formatter());
  logger->set_level(spdlog::level::info);
  // Every record that passes the logger's level is flushed at once, so the last lines survive a
  // crash.
  logger->flush_on(spdlog::level::info);
  spdlog::set_default_logger(logger);
}

}  // namespace kestrun
