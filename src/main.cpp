// The Kestrun desktop program: start-up and the event loop.

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <spdlog/spdlog.h>
#include <QDir>

#include "analysis/model_cache.h"
#include "app/core/file_io.h"
#include "app/core/memory.h"
#include "app/core/platform.h"
#include "media/process.h"
#include "ui/main_window.h"
#include "ui/screenshot_tour.h"
#include "ui/startup.h"

namespace {

// Ends the program once the window has closed. A job (or a song's beat
// preview) that is still running is abandoned: its child processes end, the
// files it was still writing go (a timeline it was replacing stays as it
// was), and the process ends at once instead of tearing down shared state
// (the diagnostic log among it) under the job's thread.
int finish(int exit_code, const kestrun::MainWindow& window) {
  if (window.background_work_running()) {
    kestrun::end_child_processes();
    kestrun::remove_unfinished_files();
    spdlog::info("Window closed while a job or a beat preview was running; it is abandoned");
    spdlog::default_logger()->flush();
    std::_Exit(exit_code);
  }
  return exit_code;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kestrun;
  // Without a screen Qt would abort while building the application object.
  if (const auto problem = missing_display_message(current_platform(), process_env())) {
    std::fputs(problem->c_str(), stderr);
    return EXIT_FAILURE;
  }
  return_large_blocks_when_freed();
  apply_model_cache_setting();
  start_diagnostic_log(log_folder(current_platform(), process_env(), QDir::homePath().toStdString()));

  KestrunApplication app(argc, argv);
  // Qt adopts the user's locale; numbers in files and tool output always use
  // a decimal point, so the C library keeps reading them that way.
  std::setlocale(LC_NUMERIC, "C");
  apply_dark_appearance(app);

  WindowOptions options;
  options.reporter = start_telemetry();
  const auto screenshots = screenshot_plan_from_env();
  if (screenshots) prepare_screenshot_options(options);
  // The window schedules its update check itself, 1500 ms after it is built.
  MainWindow window(std::move(options));
  window.show();
  if (screenshots) run_screenshot_tour(app, window, *screenshots);
  return finish(app.exec(), window);
}
