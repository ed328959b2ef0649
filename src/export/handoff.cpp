/*
 * Launches the editing program for a written timeline and shows the file, with one routine per
 * platform chosen by open_in_resolve_and_reveal. The programs to run come from reveal_command and
 * are started through SystemAccess. Failures travel as exceptions to the outer function, which
 * turns them into log lines; only the fallback opener on Windows handles its own.
 */
#include "export/handoff.h"

#include <exception>
#include <optional>

#include <fmt/format.h>

#include "app/core/errors.h"

namespace kestrun {

namespace {

void open_on_macos(const std::string& otio_path, const SystemAccess& system, const LogSink& log) {
  system.start_detached({"open", "-a", "DaVinci Resolve"});
  system.start_detached(reveal_command(otio_path, Platform::MacOS));
  log("→ DR aperto + Finder mostra il file.");
}

// Resolve when installed, else the file with whatever opens .otio files.
void open_resolve_on_windows(const std::string& otio_path, const SystemAccess& system, const LogSink& log) {
  // The first path that exists wins and ends the function, so the associated application is tried
  // only when none does.
  for (const std::string_view resolve : RESOLVE_WINDOWS_PATHS) {
    if (system.file_exists(std::string(resolve))) {
      system.start_detached({std::string(resolve)});
      return;
    }
  }
  // Caught here and not in the outer handler, so that the file is still revealed after this
  // failure.
  try {
    system.open_with_associated_app(otio_path);
  } catch (...) {
    log(fmt::format("(non-blocking) Opening the .otio with its associated application failed: {}",
                    error_text(std::current_exception())));
  }
}

void open_on_windows(const std::string& otio_path, const SystemAccess& system, const LogSink& log) {
  open_resolve_on_windows(otio_path, system, log);
  system.start_detached(reveal_command(otio_path, Platform::Windows));
  log("→ DR aperto + Explorer mostra il file.");
}

void open_folder_elsewhere(const std::string& otio_path, const SystemAccess& system, const LogSink& log) {
  const auto command = reveal_command(otio_path, system.platform);
  // No status means the opener was still running when the wait ended, which is not a failure. A
  // negative status carries a signal number: -15 is reported as signal 15.
  const std::optional<int> status = system.start_and_wait_briefly(command, kOpenerWaitS);
  if (status && *status != 0) {
    throw KestrunError(ErrorKind::os_error,
                       *status < 0 ? fmt::format("\"{}\" was ended by signal {}", command.front(), -*status)
                                   : fmt::format("\"{}\" exited with status {}", command.front(), *status));
  }
  log("→ File manager aperto.");
}

}  // namespace

std::vector<std::string> reveal_command(const std::string& path, Platform platform) {
  switch (platform) {
    case Platform::MacOS:
      return {"open", "-R", path};
    case Platform::Windows: {
      std::string native = path;
      // Explorer's /select, expects backslashes: C:/out/a.otio becomes C:\out\a.otio. The change
      // is made on a copy.
      for (char& c : native) {
        if (c == '/') c = '\\';
      }
      return {"explorer.exe", "/select,", native};
    }
    case Platform::Linux:
      break;
  }
  // Made absolute first, so that a bare file name such as a.otio still has a parent folder to
  // open.
  return {"xdg-open", parent_path(absolute_path(path, platform), platform)};
}

void open_in_resolve_and_reveal(const std::string& otio_path, const SystemAccess& system,
                                const LogSink& log) {
  try {
    switch (system.platform) {
      case Platform::MacOS:
        open_on_macos(otio_path, system, log);
        break;
      case Platform::Windows:
        open_on_windows(otio_path, system, log);
        break;
      case Platform::Linux:
        open_folder_elsewhere(otio_path, system, log);
        break;
    }
  } catch (...) {
    log(fmt::format("(non-blocking) Auto-open failed: {}", error_text(std::current_exception())));
    // Gives the path, so the user can still find the file by hand.
    log(fmt::format("→ File salvato: {}", otio_path));
  }
}

}  // namespace kestrun
