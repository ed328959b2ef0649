// The Kestrun desktop program: start-up and the event loop.

#include <clocale>
#include <cstdlib>
#include <memory>

#include <QApplication>
#include <QDir>
#include <QScrollArea>
#include <QTimer>
#include <spdlog/spdlog.h>

#include "analysis/model_cache.h"
#include "app/core/platform.h"
#include "pipeline/job_host.h"
#include "ui/main_window.h"
#include "ui/startup.h"

namespace {

// Usage reporting. Sending events is not wired up yet, so nothing leaves the
// machine; every caller goes through the reporter interface already.
std::shared_ptr<kestrun::UsageReporter> start_usage_reporting() {
  auto reporter = std::make_shared<kestrun::NullUsageReporter>();
  try {
    reporter->report_event("boot", nlohmann::json::object());
  } catch (...) {
    // Reporting never stops the program.
  }
  return reporter;
}

// For the developer screenshot: with KESTRUN_SCREENSHOT=<file.png> the window
// saves an image of itself once it has been painted, and <file>-body.png with
// the whole scrollable body, then the program ends.
void schedule_screenshot(QApplication& app, QWidget& window) {
  const char* target = std::getenv("KESTRUN_SCREENSHOT");
  if (!target || !*target) return;
  const QString path = QString::fromLocal8Bit(target);
  QTimer::singleShot(1000, &window, [&app, &window, path] {
    bool saved = window.grab().save(path);
    if (auto* body = window.findChild<QScrollArea*>("body"); body && body->widget()) {
      QString body_path = path;
      if (body_path.endsWith(".png")) body_path.chop(4);
      body_path += "-body.png";
      saved = body->widget()->grab().save(body_path) && saved;
    }
    spdlog::info("Screenshot {} {}", saved ? "saved to" : "could not be saved to",
                 path.toStdString());
    app.exit(saved ? 0 : 1);
  });
}

// Ends the program once the window has closed. A job that is still running is
// abandoned: the process ends at once instead of tearing down shared state
// (the diagnostic log among it) under the job's thread.
int finish(int exit_code, const kestrun::MainWindow& window) {
  if (window.job_running()) {
    spdlog::info("Window closed while a job was running; the job is abandoned");
    spdlog::default_logger()->flush();
    std::_Exit(exit_code);
  }
  return exit_code;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kestrun;
  apply_model_cache_setting();
  start_diagnostic_log(
      log_folder(current_platform(), process_env(), QDir::homePath().toStdString()));

  QApplication app(argc, argv);
  // Qt adopts the user's locale; numbers in files and tool output always use
  // a decimal point, so the C library keeps reading them that way.
  std::setlocale(LC_NUMERIC, "C");
  apply_dark_appearance(app);

  WindowOptions options;
  options.reporter = start_usage_reporting();
  MainWindow window(std::move(options));
  window.show();
  schedule_screenshot(app, window);
  return finish(app.exec(), window);
}
