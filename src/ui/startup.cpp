/*
 * Prepares the process before a window exists: it checks for a display, opens the diagnostic log,
 * sets the dark look and starts telemetry. Environment access goes through an injected lookup, so
 * the display check depends on nothing but its arguments. Exceptions that reach the application
 * object's event dispatch go to the same telemetry client that the usage reporter feeds. The log
 * has to be set up before telemetry starts.
 */
#include "ui/startup.h"

#include <cstdlib>
#include <system_error>

#include <spdlog/spdlog.h>
#include <QApplication>
#include <QColor>
#include <QPalette>
#include <QStyleFactory>

#include "app/core/app_folders.h"
#include "app/core/diagnostic_log.h"
#include "app/telemetry/crash_hooks.h"
#include "app/telemetry/telemetry.h"
#include "ui/theme.h"

namespace kestrun {

EnvLookup process_env() {
  return [](const std::string& name) -> std::optional<std::string> {
    // Copies the value out of the environment block; a variable set to nothing yields an empty
    // string, not nullopt.
    if (const char* value = std::getenv(name.c_str())) return std::string(value);
    return std::nullopt;
  };
}

std::filesystem::path log_folder(Platform platform, const EnvLookup& env, const std::filesystem::path& home) {
  return diagnostic_log_folder(platform, env, home);
}

std::optional<std::string> missing_display_message(Platform platform, const EnvLookup& env) {
  if (platform != Platform::Linux) return std::nullopt;
  const auto set = [&env](const char* name) {
    const auto value = env(name);
    return value && !value->empty();
  };
  // Unset and empty both mean no choice, so either display will do. With "xcb" only DISPLAY
  // counts: if just WAYLAND_DISPLAY is set, the message is still returned.
  const std::string chosen = env("QT_QPA_PLATFORM").value_or("");
  const bool wants_x11 = chosen.empty() || chosen.starts_with("xcb");
  const bool wants_wayland = chosen.empty() || chosen.starts_with("wayland");
  if (!wants_x11 && !wants_wayland) return std::nullopt;  // a platform without a display server
  if ((wants_x11 && set("DISPLAY")) || (wants_wayland && set("WAYLAND_DISPLAY"))) return std::nullopt;
  return std::string(
      "kestrun: no graphical display to open the window on (neither DISPLAY nor WAYLAND_DISPLAY is set).\n"
      "Start it from a desktop session, or use kestrun-cli to generate a timeline from the command line.\n");
}

void start_diagnostic_log(const std::filesystem::path& folder) {
  std::error_code ec;
  // The error code overload keeps a failure here from throwing past the fallback below.
  std::filesystem::create_directories(folder, ec);
  try {
    setup_diagnostic_log({(folder / "kestrun.log").string(), true});
  } catch (const std::exception& error) {
    // Runs before the warning so that the warning has a working log to go to.
    setup_diagnostic_log({std::nullopt, true});
    spdlog::warn("Diagnostic log file unavailable in {}: {}", folder.string(), error.what());
  }
}

void apply_dark_appearance(QApplication& app) {
  app.setStyle(QStyleFactory::create("Fusion"));
  QPalette palette;
  palette.setColor(QPalette::Window, theme::kWindow);
  palette.setColor(QPalette::WindowText, theme::kText);
  palette.setColor(QPalette::Base, theme::kTextBox);
  palette.setColor(QPalette::AlternateBase, theme::kPanel);
  palette.setColor(QPalette::Text, theme::kText);
  palette.setColor(QPalette::Button, theme::kPanel);
  palette.setColor(QPalette::ButtonText, theme::kText);
  palette.setColor(QPalette::ToolTipBase, theme::kPanel);
  palette.setColor(QPalette::ToolTipText, theme::kText);
  palette.setColor(QPalette::Highlight, theme::kAccent);
  palette.setColor(QPalette::HighlightedText, Qt::white);
  palette.setColor(QPalette::Link, theme::kAccent);
  palette.setColor(QPalette::PlaceholderText, theme::gray(50));
  // The calls above without a colour group set every group, so the disabled shades must come after
  // them.
  palette.setColor(QPalette::Disabled, QPalette::ButtonText, theme::gray(50));
  palette.setColor(QPalette::Disabled, QPalette::WindowText, theme::gray(50));
  palette.setColor(QPalette::Disabled, QPalette::Text, theme::gray(50));
  app.setPalette(palette);
}

KestrunApplication::KestrunApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool KestrunApplication::notify(QObject* receiver, QEvent* event) {
  try {
    // Qt does not support exceptions passing through its event loop, so they are stopped here;
    // false reports the event as not handled.
    return QApplication::notify(receiver, event);
  } catch (...) {
    telemetry::handle_ui_callback_error(std::current_exception());
    return false;
  }
}

void TelemetryUsageReporter::track_step(const std::string& step) {
  telemetry::report_event("ui_step", {{"step", step}});
}

void TelemetryUsageReporter::report_event(const std::string& name, const nlohmann::json& meta) {
  // The plain json object keeps its keys sorted, so the ordered copy lists them alphabetically.
  telemetry::report_event(name, nlohmann::ordered_json(meta));
}

std::shared_ptr<UsageReporter> start_telemetry() {
  // The stored opt-out is read before the client starts, so it already applies to "boot".
  telemetry::init(telemetry::kProductFree, telemetry::load_opt_out(telemetry::kProductFree));
  telemetry::report_event("boot");
  return std::make_shared<TelemetryUsageReporter>();
}

}  // namespace kestrun
