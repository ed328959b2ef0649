/*
 * Turns SIGINT and SIGTERM into an orderly end of the program. handle_interruptions blocks both
 * signals and starts a detached thread that collects them with sigwait, so the clean-up runs as
 * ordinary code instead of inside a signal handler. Whether the outputs are in place then decides
 * between the two endings.
 */
#include "cli/interruption.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "app/core/file_io.h"
#include "app/core/threads.h"
#include "media/process.h"

namespace kestrun {

namespace {

constexpr int kInterruptedExitCode = 130;

sigset_t interruption_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  return signals;
}

void say(std::string_view text) noexcept {
  // write may take only part of the text, so the rest is offered again; a failure ends the
  // attempt.
  while (!text.empty()) {
    const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
    if (written <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

[[noreturn]] void end_interrupted(int signal) noexcept {
  // Once the outputs are in place the run has done what it was for.
  if (wait_for_outputs_in_place()) {
    end_child_processes();
    say("\nStopped after the timeline and report were in place: the run is complete.\n");
    std::_Exit(EXIT_SUCCESS);
  }
  // Children end first, so that none is still writing when the files are removed.
  end_child_processes();
  remove_unfinished_files();
  say(signal == SIGINT ? "\nInterrupted (Ctrl-C): the job was stopped; unfinished files were removed.\n"
                       : "\nTerminated: the job was stopped; unfinished files were removed.\n");
  std::_Exit(kInterruptedExitCode);
}

}  // namespace

void handle_interruptions() {
  const sigset_t signals = interruption_signals();
  ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  start_detached_thread([signals] {
    int signal = 0;
    while (::sigwait(&signals, &signal) != 0) {
    }
    end_interrupted(signal);
  });
}

}  // namespace kestrun
