#include "media/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "app/core/errors.h"
#include "app/core/threads.h"
#include "app/core/work_pool.h"

extern char** environ;

namespace kestrun {

ProcessOptions no_console_window_options(ProcessOptions options, Platform platform) {
  if (platform == Platform::Windows && !options.creation_flags) {
    options.creation_flags = kCreateNoWindow;
  }
  return options;
}

namespace {

// File descriptor that closes itself.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    reset();
    fd_ = std::exchange(other.fd_, -1);
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read;
  Fd write;
};

Pipe make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    throw KestrunError(ErrorKind::os_error, fmt::format("cannot create a pipe: {}", std::strerror(errno)));
  }
  return {Fd(fds[0]), Fd(fds[1])};
}

// Spawn attributes and file actions, released on every path.
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attr_);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  posix_spawn_file_actions_t* actions() { return &actions_; }
  posix_spawnattr_t* attr() { return &attr_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

// The children started and not yet reaped. Each runs in a process group of its
// own, so that ending a child also ends whatever it started, and a terminal's
// Ctrl-C reaches only this program, which then decides what ends.
struct Children {
  std::mutex mutex;
  std::set<pid_t> running;
  std::map<pid_t, const ChildGroup*> group_of;  // children started in a group
  bool ending = false;                          // the program is ending: nothing new starts
};

// Never destroyed: the detached threads that reap released children, and the
// one that ends them on an interruption, may still use it after main() returns.
Children& children() {
  static auto* all = new Children();
  return *all;
}

thread_local ChildGroup* current_group = nullptr;

// Why a program could not be started, in the user's words; a program of the
// ffmpeg family that is nowhere to be found says how to install it.
std::string start_failure_message(const std::string& program, int error) {
  const bool bare_name = program.find('/') == std::string::npos;
  if (error != ENOENT || !bare_name)
    return fmt::format("cannot start \"{}\": {}", program, std::strerror(error));
  std::string message =
      fmt::format("cannot start \"{}\": it is not installed, or not on the search path (PATH)", program);
  if (program == "ffmpeg" || program == "ffprobe" || program == "ffplay") {
    message += "; it comes with ffmpeg (on Debian or Ubuntu: sudo apt install ffmpeg)";
  }
  return message;
}

bool is_ffmpeg_family(std::string_view program) {
  const std::size_t slash = program.rfind('/');
  if (slash != std::string_view::npos) program.remove_prefix(slash + 1);
  return program == "ffmpeg" || program == "ffprobe" || program == "ffplay";
}

std::vector<std::string> parent_environment() {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) entries.emplace_back(*entry);
  return entries;
}

// Starts the child with standard input from /dev/null and the given targets
// for standard output and error (-1: /dev/null).
pid_t spawn(const std::vector<std::string>& argv, int out_fd, int err_fd) {
  if (argv.empty() || argv.front().empty()) {
    throw KestrunError(ErrorKind::tool_start, "cannot start a process without a program name");
  }
  SpawnSetup setup;
  posix_spawn_file_actions_addopen(setup.actions(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (out_fd >= 0) {
    posix_spawn_file_actions_adddup2(setup.actions(), out_fd, STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(setup.actions(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  if (err_fd >= 0) {
    posix_spawn_file_actions_adddup2(setup.actions(), err_fd, STDERR_FILENO);
  } else {
    posix_spawn_file_actions_addopen(setup.actions(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  // The child starts with default signal handling, no blocked signals (this
  // program may block some for a thread that waits for them), in a process
  // group of its own.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  posix_spawnattr_setsigdefault(setup.attr(), &defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(setup.attr(), &none);
  posix_spawnattr_setpgroup(setup.attr(), 0);
  posix_spawnattr_setflags(setup.attr(),
                           POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> environment;
  std::vector<char*> env;
  char** child_env = environ;
  if (is_ffmpeg_family(argv.front())) {
    environment = detail::child_environment(argv.front(), parent_environment());
    env.reserve(environment.size() + 1);
    for (auto& entry : environment) env.push_back(entry.data());
    env.push_back(nullptr);
    child_env = env.data();
  }

  // Started and listed in one step, so that no child escapes end_child_processes().
  auto& all = children();
  const std::lock_guard lock(all.mutex);
  if (all.ending)
    throw KestrunError(ErrorKind::tool_start, "cannot start \"" + argv.front() + "\": the program is ending");
  if (current_group && current_group->ended())
    throw KestrunError(ErrorKind::tool_start, "cannot start \"" + argv.front() + "\": the job was stopped");
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, args[0], setup.actions(), setup.attr(), args.data(), child_env);
  if (rc != 0) throw KestrunError(ErrorKind::tool_start, start_failure_message(argv.front(), rc));
  all.running.insert(pid);
  if (current_group) all.group_of[pid] = current_group;
  return pid;
}

// Reaps a child known to have exited: it leaves the list first, so that its
// process id (free for reuse once reaped) is never signalled.
int reap(pid_t pid) {
  auto& all = children();
  const std::lock_guard lock(all.mutex);
  all.running.erase(pid);
  all.group_of.erase(pid);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return -1;
}

// True once the child has exited, without reaping it; blocks until then when
// `block` is set.
bool has_exited(pid_t pid, bool block) {
  siginfo_t info{};
  int rc = 0;
  do {
    info.si_pid = 0;
    rc = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | (block ? 0 : WNOHANG));
  } while (rc < 0 && errno == EINTR);
  return rc < 0 || info.si_pid != 0;
}

int wait_exit_code(pid_t pid) {
  has_exited(pid, true);
  return reap(pid);
}

// Exit code of a finished child, or nothing while it still runs.
std::optional<int> try_exit_code(pid_t pid) {
  if (!has_exited(pid, false)) return std::nullopt;
  return reap(pid);
}

// Waits for the child until the deadline; false when it is still running then.
bool wait_until(pid_t pid, std::chrono::steady_clock::time_point deadline, int& exit_code) {
  while (true) {
    if (const auto code = try_exit_code(pid)) {
      exit_code = *code;
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

using Clock = std::chrono::steady_clock;

Clock::time_point after(double seconds) {
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// How reading a child's output ended.
enum class DrainEnd {
  closed,      // both pipes closed
  deadline,    // the time limit passed
  silent,      // nothing came for the silence limit
  over_limit,  // standard output passed its limit
};

std::optional<Clock::time_point> earliest(std::optional<Clock::time_point> a,
                                          std::optional<Clock::time_point> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

// How long poll may wait for `until`: -1 for ever, never below 0.
int poll_timeout_ms(std::optional<Clock::time_point> until) {
  if (!until) return -1;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*until - Clock::now());
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

// The limit that has passed, if any.
std::optional<DrainEnd> limit_passed(std::optional<Clock::time_point> deadline,
                                     std::optional<Clock::time_point> quiet_until) {
  const auto now = Clock::now();
  if (deadline && now >= *deadline) return DrainEnd::deadline;
  if (quiet_until && now >= *quiet_until) return DrainEnd::silent;
  return std::nullopt;
}

// What reading keeps from one piece of output to the next.
struct DrainState {
  std::size_t out_bytes = 0;
  std::optional<Clock::time_point> quiet_until;
};

// Takes one piece of standard output (`is_out`) or error; false when
// standard output has passed its limit.
bool take_piece(std::string_view piece, bool is_out, std::string& text, DrainState& state,
                const ProcessOptions& options) {
  if (options.silence_limit_s) state.quiet_until = after(*options.silence_limit_s);
  if (!is_out) {
    text.append(piece);
    return true;
  }
  state.out_bytes += piece.size();
  if (options.output_limit_bytes && state.out_bytes > *options.output_limit_bytes) return false;
  if (options.collect_output) text.append(piece);
  if (options.on_output) options.on_output(piece);
  return true;
}

// Reads both pipes until they close or a limit passes.
DrainEnd drain(Fd& out, Fd& err, std::string& out_text, std::string& err_text,
               std::optional<Clock::time_point> deadline, const ProcessOptions& options) {
  std::array<char, 65536> buf{};
  DrainState state;
  if (options.silence_limit_s) state.quiet_until = after(*options.silence_limit_s);
  const std::array<std::pair<Fd*, std::string*>, 2> streams{{{&out, &out_text}, {&err, &err_text}}};
  while (out.get() >= 0 || err.get() >= 0) {
    std::array<pollfd, 2> fds{{{out.get(), POLLIN, 0}, {err.get(), POLLIN, 0}}};
    // The nearer of the two limits decides how long to wait.
    const int timeout_ms = poll_timeout_ms(earliest(deadline, state.quiet_until));
    const int ready = timeout_ms == 0 ? 0 : ::poll(fds.data(), fds.size(), timeout_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return DrainEnd::closed;
    }
    if (ready == 0) {
      if (const auto end = limit_passed(deadline, state.quiet_until)) return *end;
      continue;
    }
    for (std::size_t i = 0; i < streams.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buf.data(), buf.size());
      if (n > 0) {
        const std::string_view piece(buf.data(), static_cast<std::size_t>(n));
        if (!take_piece(piece, i == 0, *streams[i].second, state, options)) return DrainEnd::over_limit;
      } else if (n == 0 || errno != EINTR) {
        streams[i].first->reset();
      }
    }
  }
  return DrainEnd::closed;
}

// After its output: waits for the child within the limits, ends it (with
// whatever it started) past them, and says how the run ended. A child may
// close its output and still run on; with its output closed it can give no
// sign of life any more, so the silence limit counts from there.
DrainEnd await_child(pid_t pid, DrainEnd end, std::optional<Clock::time_point> deadline,
                     const ProcessOptions& options, ProcessResult& result) {
  std::optional<Clock::time_point> wait_limit = deadline;
  if (end == DrainEnd::closed && options.silence_limit_s) {
    wait_limit = earliest(deadline, after(*options.silence_limit_s));
  }
  const bool finished =
      end == DrainEnd::closed && (!wait_limit || wait_until(pid, *wait_limit, result.exit_code));
  if (end == DrainEnd::closed && !finished && (!deadline || Clock::now() < *deadline)) end = DrainEnd::silent;
  if (!finished) ::kill(-pid, SIGKILL);
  if (!wait_limit || !finished) result.exit_code = wait_exit_code(pid);
  result.timed_out = !finished;
  return end;
}

// The program's own name, without its folder, for messages.
std::string program_name(const std::string& program) {
  return std::filesystem::path(program).filename().string();
}

[[noreturn]] void fail_past_limit(const std::string& program, DrainEnd end, const ProcessOptions& options) {
  if (end == DrainEnd::silent) {
    throw KestrunError(ErrorKind::called_process,
                       fmt::format("\"{}\" gave no output for {} s and was stopped; it seems to hang",
                                   program_name(program), *options.silence_limit_s));
  }
  throw KestrunError(ErrorKind::called_process,
                     fmt::format("\"{}\" wrote more than {} bytes of output and was stopped",
                                 program_name(program), *options.output_limit_bytes));
}

}  // namespace

std::size_t media_probes_at_once() { return available_cores(); }

std::vector<std::string> detail::child_environment(const std::string& program,
                                                   const std::vector<std::string>& parent) {
  if (!is_ffmpeg_family(program)) return parent;
  constexpr std::string_view kThreads = "OPENBLAS_NUM_THREADS=";
  std::vector<std::string> entries;
  entries.reserve(parent.size() + 1);
  for (const auto& entry : parent) {
    if (!entry.starts_with(kThreads)) entries.push_back(entry);
  }
  entries.push_back(std::string(kThreads) + "1");
  return entries;
}

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
  // Creation flags only mean something on Windows, where the child is started
  // with CreateProcess; on this system the rule leaves them untouched.
  const ProcessOptions effective = no_console_window_options(options, current_platform());

  Pipe out_pipe = make_pipe();
  Pipe err_pipe;
  if (effective.capture_stderr) err_pipe = make_pipe();
  const pid_t pid = spawn(argv, out_pipe.write.get(), err_pipe.write.get());
  out_pipe.write.reset();
  err_pipe.write.reset();

  std::optional<Clock::time_point> deadline;
  if (effective.timeout_s) deadline = after(*effective.timeout_s);
  ProcessResult result;
  DrainEnd end = DrainEnd::closed;
  try {
    end = drain(out_pipe.read, err_pipe.read, result.out, result.err, deadline, effective);
  } catch (...) {
    ::kill(-pid, SIGKILL);  // with whatever it started
    wait_exit_code(pid);
    throw;
  }
  end = await_child(pid, end, deadline, effective, result);
  if (end == DrainEnd::silent || end == DrainEnd::over_limit) fail_past_limit(argv.front(), end, effective);
  return result;
}

void end_child_processes() noexcept {
  auto& all = children();
  const std::lock_guard lock(all.mutex);
  all.ending = true;
  for (const pid_t pid : all.running) ::kill(-pid, SIGKILL);
}

void ChildGroup::end() noexcept {
  auto& all = children();
  const std::lock_guard lock(all.mutex);
  ended_ = true;
  for (const auto& [pid, group] : all.group_of) {
    if (group == this) ::kill(-pid, SIGKILL);
  }
}

ChildGroupScope::ChildGroupScope(ChildGroup* group) : previous_(current_group) { current_group = group; }

ChildGroupScope::~ChildGroupScope() { current_group = previous_; }

void start_process_detached(const std::vector<std::string>& argv) {
  // The handle goes at once; the child is reaped whenever it ends.
  ProcessHandle::start(argv);
}

std::optional<int> start_and_wait_briefly(const std::vector<std::string>& argv, double wait_s) {
  ProcessHandle child = ProcessHandle::start(argv);
  const auto deadline = after(wait_s);
  while (child.is_running()) {
    if (Clock::now() >= deadline) return std::nullopt;  // the handle lets it run on
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return child.wait();
}

ProcessHandle ProcessHandle::start(const std::vector<std::string>& argv) {
  return ProcessHandle(spawn(argv, -1, -1));
}

ProcessHandle::ProcessHandle(ProcessHandle&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), exit_code_(std::exchange(other.exit_code_, std::nullopt)) {}

ProcessHandle& ProcessHandle::operator=(ProcessHandle&& other) noexcept {
  if (this != &other) {
    release();
    pid_ = std::exchange(other.pid_, -1);
    exit_code_ = std::exchange(other.exit_code_, std::nullopt);
  }
  return *this;
}

ProcessHandle::~ProcessHandle() { release(); }

void ProcessHandle::release() noexcept {
  if (pid_ > 0 && !exit_code_) {
    try {
      start_detached_thread([pid = pid_] { wait_exit_code(pid); });
    } catch (...) {
      // Without a thread the child is reaped when this process ends.
    }
  }
  pid_ = -1;
  exit_code_.reset();
}

bool ProcessHandle::is_running() {
  if (pid_ <= 0 || exit_code_) return false;
  exit_code_ = try_exit_code(pid_);
  return !exit_code_;
}

void ProcessHandle::terminate() {
  // Only a child not yet reaped: its process id cannot have been reused.
  if (pid_ > 0 && !exit_code_) ::kill(pid_, SIGTERM);
}

int ProcessHandle::wait() {
  if (pid_ <= 0) return -1;
  if (!exit_code_) exit_code_ = wait_exit_code(pid_);
  return *exit_code_;
}

}  // namespace kestrun
