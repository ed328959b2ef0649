#pragma once

// The one way this program starts child processes: an argument vector, never a
// command shell.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/core/platform.h"
#include "app/core/process_types.h"

namespace kestrun {

// Windows process-creation flag that keeps a console window from opening.
inline constexpr std::uint32_t kCreateNoWindow = 0x08000000U;

// The start rule for child processes: on Windows a start without creation flags
// of its own gets kCreateNoWindow; flags given by the caller, even 0, pass
// unchanged. Elsewhere nothing changes.
ProcessOptions no_console_window_options(ProcessOptions options, Platform platform);

// How long a media program may go without any output before it counts as
// hung: ffmpeg writes its samples, ffprobe its answer, as they come.
inline constexpr double kChildSilenceLimitS = 60.0;

// How many probes of the clips run at once: one per core this process may
// run on (available_cores()). A probe mostly waits for its child, which starts on a core
// of its own.
std::size_t media_probes_at_once();

// Runs argv[0] with the given arguments and waits for it (or for the time
// limit). A program without a folder in its name is looked up on PATH.
// Throws KestrunError of kind "ToolStartError" when the program cannot be
// started at all, and of kind "CalledProcessError" naming the program when it
// passed the silence or output limit of `options` and was killed.
ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// Ends every child process this program started and has not reaped yet,
// together with anything each of them started, and refuses to start new ones:
// for a program that is about to end before its work is done.
void end_child_processes() noexcept;

// The children that one piece of work (a generation job) starts, so that
// they can be ended together without touching the program's other children.
// A child belongs to the group that is current on the thread that starts it.
class ChildGroup {
 public:
  // Ends every child of the group not reaped yet, with whatever each
  // started; no child starts in the group afterwards. Any thread.
  void end() noexcept;
  bool ended() const noexcept { return ended_.load(); }

 private:
  std::atomic<bool> ended_{false};
};

// Makes `group` current on this thread while the object lives.
class ChildGroupScope {
 public:
  explicit ChildGroupScope(ChildGroup* group);
  ~ChildGroupScope();
  ChildGroupScope(const ChildGroupScope&) = delete;
  ChildGroupScope& operator=(const ChildGroupScope&) = delete;

 private:
  ChildGroup* previous_;
};

// Starts argv[0] without waiting for it; its exit status is never examined.
// Throws like run_process when it cannot be started.
void start_process_detached(const std::vector<std::string>& argv);

// Starts argv[0] and waits up to `wait_s` seconds for it: its exit status
// (minus the signal number) when it ended by then, nullopt when it still
// runs; it is then left running and reaped whenever it ends. Throws like
// run_process when it cannot be started.
std::optional<int> start_and_wait_briefly(const std::vector<std::string>& argv, double wait_s);

// A child started without waiting for it, with standard input, output and
// error on /dev/null, that can be asked whether it still runs and be told to
// end. Dropping the handle leaves the child running; it is reaped whenever it
// ends, so it never lingers as a zombie.
namespace detail {

// The environment a child starts with: `parent`'s, except that a program of
// the ffmpeg family (ffmpeg, ffprobe, ffplay, by the last part of its path)
// gets OPENBLAS_NUM_THREADS=1 in place of any value of its own. Those
// programs spin up a thread per core for a library they barely use here, and
// run many at a time beside this program's own threads.
std::vector<std::string> child_environment(const std::string& program,
                                           const std::vector<std::string>& parent);

}  // namespace detail

class ProcessHandle {
 public:
  // Throws like run_process when the program cannot be started.
  static ProcessHandle start(const std::vector<std::string>& argv);

  ProcessHandle(ProcessHandle&& other) noexcept;
  ProcessHandle& operator=(ProcessHandle&& other) noexcept;
  ProcessHandle(const ProcessHandle&) = delete;
  ProcessHandle& operator=(const ProcessHandle&) = delete;
  ~ProcessHandle();

  // False once the child has exited; it is reaped then.
  bool is_running();
  // Asks the child to end (SIGTERM) and returns at once; nothing happens
  // when it has already exited.
  void terminate();
  // Waits for the child to exit: its exit status, or minus the signal number
  // that ended it.
  int wait();

 private:
  explicit ProcessHandle(pid_t pid) : pid_(pid) {}
  // Hands a child that still runs to a thread that reaps it.
  void release() noexcept;

  pid_t pid_ = -1;
  std::optional<int> exit_code_;  // set once the child has been reaped
};

}  // namespace kestrun
