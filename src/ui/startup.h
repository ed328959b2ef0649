#pragma once

// Start-up pieces of the desktop program that do not need the window.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QApplication>

#include "app/core/platform.h"
#include "pipeline/job_host.h"

namespace kestrun {

// Reads one environment variable; nullopt when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;

// The process environment.
EnvLookup process_env();

// The per-user folder of the diagnostic log (diagnostic_log_folder).
std::filesystem::path log_folder(Platform platform, const EnvLookup& env, const std::filesystem::path& home);

// Why the window cannot open on this system's screen, as one message for
// standard error; nullopt when it can. On Linux the window needs an X11 or
// Wayland display unless QT_QPA_PLATFORM names a platform that draws
// elsewhere (offscreen, vnc, ...); other systems always have their screen.
std::optional<std::string> missing_display_message(Platform platform, const EnvLookup& env);

// Creates the log folder and sends the diagnostic log to "kestrun.log" in it
// and to standard error. When the folder or file cannot be made, the log
// goes to standard error only and the reason is logged there.
void start_diagnostic_log(const std::filesystem::path& folder);

// Dark appearance with a blue accent, for every window built afterwards.
void apply_dark_appearance(QApplication& app);

// The desktop program's application object. A failure that escapes an event
// handler or a timer callback is reported as a user-interface crash and
// written to standard error; the event loop goes on.
class KestrunApplication : public QApplication {
 public:
  KestrunApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};

// Usage events of the window, handed to the telemetry client (which sends
// them only when a service is configured and the user has not opted out).
class TelemetryUsageReporter : public UsageReporter {
 public:
  void track_step(const std::string& step) override;
  void report_event(const std::string& name, const nlohmann::json& meta) override;
};

// Starts the telemetry client for this edition, as the user's preference
// file says, with the crash hooks, and reports "boot". Set up the diagnostic
// log first. Never fails; returns the window's reporter.
std::shared_ptr<UsageReporter> start_telemetry();

}  // namespace kestrun
