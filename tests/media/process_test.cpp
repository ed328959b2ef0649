/*
 * Starts real child programs, mostly small shell commands, and checks how their end reaches the
 * caller. Blocking runs return a result with exit code, captured output and a time-out flag, while
 * silence and output limits and programs that cannot be started raise a KestrunError. Handles let
 * a child run beside the test and are polled, waited for, terminated or dropped. Two helpers
 * support this: one counts unreaped children through /proc, the other polls a condition until a
 * deadline. The last test ends a child group from another thread.
 */
#include "media/process.h"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "app/core/errors.h"
#include "support/test_support.h"

namespace kestrun {
namespace {

TEST(RunProcess, PassesArgumentsLiterallyWithoutAShell) {
  // Shell syntax in an argument must arrive unchanged.
  const auto result = run_process({"printf", "%s|%s", "a b; echo x", "$HOME `id`"});
  // The bar in the format separates the two arguments, so a shell splitting at the semicolon or
  // expanding $HOME would change the output compared next.
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, "a b; echo x|$HOME `id`");
}

TEST(RunProcess, CapturesStandardOutputAndDiscardsStandardErrorUnlessAsked) {
  // One command writes to both streams and exits with 3, which also shows that a non-zero exit
  // comes back as a result and is not thrown.
  const std::vector<std::string> command = {"sh", "-c", "echo out; echo err >&2; exit 3"};
  const auto discarded = run_process(command);
  EXPECT_EQ(discarded.out, "out\n");
  EXPECT_EQ(discarded.err, "");
  EXPECT_EQ(discarded.exit_code, 3);

  ProcessOptions options;
  options.capture_stderr = true;
  const auto captured = run_process(command, options);
  EXPECT_EQ(captured.err, "err\n");
}

TEST(RunProcess, KillsAChildThatOutlivesItsTimeLimit) {
  ProcessOptions options;
  // Passing this limit sets a flag in the result, unlike the silence and output limits further
  // down, which throw.
  options.timeout_s = 0.2;
  const auto result = run_process({"sleep", "30"}, options);
  EXPECT_TRUE(result.timed_out);
  EXPECT_NE(result.exit_code, 0);
}

TEST(RunProcess, TheLimitAlsoCoversAChildThatClosesItsOutputEarly) {
  ProcessOptions options;
  options.timeout_s = 0.3;
  // The shell redirects its own streams, so the reader sees the end of output at once while the
  // child sleeps on. A wait without a deadline after that point would last the full 30 seconds.
  const auto result = run_process({"sh", "-c", "exec >/dev/null 2>&1; sleep 30"}, options);
  EXPECT_TRUE(result.timed_out);

  // The opposite case: with ample time, a child that ends by itself keeps its own exit code and is
  // not marked as timed out.
  options.timeout_s = 10.0;
  const auto quick = run_process({"sh", "-c", "echo done; exit 4"}, options);
  EXPECT_FALSE(quick.timed_out);
  EXPECT_EQ(quick.exit_code, 4);
  EXPECT_EQ(quick.out, "done\n");
}

// A child that hangs, or that floods its output, is stopped with a failure
// that names it; one that keeps giving output, however slowly, runs on.
TEST(RunProcess, SilenceAndOutputLimitsStopAChildWithAClearError) {
  struct Case {
    const char* name;
    std::vector<std::string> command;
    std::optional<double> silence_limit_s;
    std::optional<std::size_t> output_limit_bytes;
    const char* failure;  // nullptr: the child runs to its end
  };
  // The slow but steady child prints six times, 0.1 s apart, so it runs about 0.6 s against a
  // limit of 0.4 s. It passes only if each piece of output restarts the silence clock. The two
  // head cases fix the output limit as inclusive: 3000000 bytes pass and 3000001 fail.
  const Case cases[] = {
      {"silent", {"sh", "-c", "sleep 30"}, 0.2, {}, "\"sh\" gave no output for 0.2 s and was stopped"},
      {"silent after some output",
       {"sh", "-c", "echo started; sleep 30"},
       0.2,
       {},
       "gave no output for 0.2 s"},
      {"output closed, still running",
       {"sh", "-c", "exec >/dev/null 2>&1; sleep 30"},
       0.2,
       {},
       "gave no output for 0.2 s"},
      {"slow but steady",
       {"sh", "-c", "for i in 1 2 3 4 5 6; do echo $i; sleep 0.1; done"},
       0.4,
       {},
       nullptr},
      {"endless output",
       {"yes"},
       {},
       1000000,
       "\"yes\" wrote more than 1000000 bytes of output and was stopped"},
      {"output just at the limit", {"head", "-c", "3000000", "/dev/zero"}, {}, 3000000, nullptr},
      {"output one byte past it",
       {"head", "-c", "3000001", "/dev/zero"},
       {},
       3000000,
       "wrote more than 3000000"},
  };
  for (const Case& c : cases) {
    ProcessOptions options;
    options.silence_limit_s = c.silence_limit_s;
    options.output_limit_bytes = c.output_limit_bytes;
    const auto start = std::chrono::steady_clock::now();
    try {
      const auto result = run_process(c.command, options);
      // Getting here means nothing was thrown, which is right only for cases without a failure
      // text.
      EXPECT_EQ(c.failure, nullptr) << c.name << ": ran to its end";
      EXPECT_EQ(result.exit_code, 0) << c.name;
    } catch (const KestrunError& error) {
      // This must be an ASSERT, because the search below would otherwise be given a null pointer.
      ASSERT_NE(c.failure, nullptr) << c.name << ": " << error.what();
      EXPECT_EQ(error.kind(), ErrorKind::called_process) << c.name;
      EXPECT_NE(std::string(error.what()).find(c.failure), std::string::npos)
          << c.name << ": " << error.what();
    }
    // Ten seconds is well under the 30 that the sleeping children ask for, so a child that is
    // waited out instead of killed fails here even if its error text is right.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << c.name;
  }
}

TEST(RunProcess, ReadsLargeOutputWithoutDeadlock) {
  // Three million bytes are far more than a pipe holds by default, so a parent that waited for the
  // exit before reading would block forever, with the child stuck in its write.
  const auto result = run_process({"head", "-c", "3000000", "/dev/zero"});
  EXPECT_EQ(result.out.size(), 3000000U);
}

TEST(RunProcess, AProgramThatCannotBeStartedRaisesToolStartError) {
  try {
    run_process({"/nonexistent/ffprobe", "-v"});
    FAIL() << "expected a failure";
  } catch (const KestrunError& error) {
    EXPECT_EQ(error.kind(), ErrorKind::tool_start);
    EXPECT_NE(std::string(error.what()).find("/nonexistent/ffprobe"), std::string::npos);
  }
  EXPECT_THROW(run_process({"kestrun-no-such-program"}), KestrunError);
  // A detached start must also report the failure to its caller, although nobody waits for that
  // child afterwards.
  EXPECT_THROW(start_process_detached({"/nonexistent/tool"}), KestrunError);
}

TEST(ChildEnvironment, TheFfmpegFamilyGetsOneOpenBlasThreadAndOthersThePlainEnvironment) {
  const std::vector<std::string> parent = {"PATH=/usr/bin", "OPENBLAS_NUM_THREADS=16", "HOME=/home/u"};
  // The expected list fixes the order too: the inherited setting is removed from its place and the
  // new one is added at the end.
  const std::vector<std::string> one_thread = {"PATH=/usr/bin", "HOME=/home/u", "OPENBLAS_NUM_THREADS=1"};
  struct Case {
    const char* program;
    std::vector<std::string> expected;
  };
  // Only the last path component counts, and it must match as a whole. A directory called ffprobe
  // or a name that merely begins with ffmpeg leaves the environment as it was.
  const Case cases[] = {
      {"ffmpeg", one_thread},
      {"/usr/bin/ffprobe", one_thread},
      {"/opt/ffmpeg 6/bin/ffplay", one_thread},
      {"ffmpeg-normalize", parent},
      {"/ffprobe/tool", parent},
      {"resolve", parent},
  };
  for (const auto& c : cases)
    EXPECT_EQ(detail::child_environment(c.program, parent), c.expected) << c.program;
  EXPECT_EQ(detail::child_environment("ffprobe", {"HOME=/h"}),
            (std::vector<std::string>{"HOME=/h", "OPENBLAS_NUM_THREADS=1"}));
}

TEST(RunProcess, AStartedFfprobeSeesOneOpenBlasThread) {
  const test::TempDir dir;
  const std::string program = dir.file("ffprobe");
  {
    // The inner block closes the script before it is run, since Linux refuses to execute a file
    // that is still open for writing.
    std::ofstream script(program);
    script << "#!/bin/sh\nprintf '%s|%s' \"$OPENBLAS_NUM_THREADS\" \"$KESTRUN_PROCESS_TEST\"\n";
  }
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  ::setenv("OPENBLAS_NUM_THREADS", "8", 1);
  ::setenv("KESTRUN_PROCESS_TEST", "kept", 1);
  const auto ffprobe = run_process({program});
  const auto other = run_process({"sh", "-c", "printf %s \"$OPENBLAS_NUM_THREADS\""});
  ::unsetenv("OPENBLAS_NUM_THREADS");
  ::unsetenv("KESTRUN_PROCESS_TEST");
  // The inherited 8 became 1 for the script named ffprobe, while the unrelated variable passed
  // through.
  EXPECT_EQ(ffprobe.out, "1|kept");
  EXPECT_EQ(other.out, "8");
}

// Children of this process that have exited and were never reaped.
int zombie_children() {
  int zombies = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // Entries of /proc that are not processes have no such line to read, and a process may vanish
    // between listing and opening; both are skipped.
    if (!std::getline(stat, line)) continue;
    // "pid (name) state ppid ...": the name may hold blanks, so read after its ")".
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int parent = 0;
    // For "812 (my prog) Z 640 ..." the text after the bracket gives state Z and parent 640, which
    // counts if 640 is this process.
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) == 2 && state == 'Z' &&
        parent == ::getpid()) {
      ++zombies;
    }
  }
  return zombies;
}

// The condition is tested before the clock, so one that already holds returns without sleeping.
// After about ten seconds it gives false, and the caller's EXPECT_TRUE reports that.
bool eventually(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

TEST(ProcessHandle, RunsUntilToldToTerminate) {
  ProcessHandle child = ProcessHandle::start({"sleep", "30"});
  EXPECT_TRUE(child.is_running());
  child.terminate();
  // A child ended by a signal is reported as the negated signal number, so it cannot be confused
  // with an ordinary exit code.
  EXPECT_EQ(child.wait(), -SIGTERM);
  EXPECT_FALSE(child.is_running());
  child.terminate();  // already reaped: nothing to signal
}

TEST(ProcessHandle, SeesTheChildEndOnItsOwn) {
  ProcessHandle child = ProcessHandle::start({"sh", "-c", "exit 3"});
  EXPECT_TRUE(eventually([&] { return !child.is_running(); }));
  // The system hands out an exit status only once. If the polling above has collected it, the
  // handle must have kept it for this wait.
  EXPECT_EQ(child.wait(), 3);
  EXPECT_EQ(zombie_children(), 0);
}

TEST(ProcessHandle, PassesArgumentsLiterallyAndDiscardsOutput) {
  test::TempDir dir;
  const std::string name = dir.file("a b; touch x $(id)");
  ::testing::internal::CaptureStdout();
  ProcessHandle touch = ProcessHandle::start({"touch", name});
  ProcessHandle echo = ProcessHandle::start({"echo", "to nowhere"});
  EXPECT_EQ(touch.wait(), 0);
  EXPECT_EQ(echo.wait(), 0);
  // The capture redirects the descriptor itself, so text from a child that inherited standard
  // output would show up here.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(std::filesystem::exists(name));
  EXPECT_FALSE(std::filesystem::exists(dir.file("x")));
}

TEST(ProcessHandle, ADroppedHandleLeavesTheChildRunningAndReapsIt) {
  test::TempDir dir;
  const std::string done = dir.file("done");
  {
    // The argument after the script becomes $0, which avoids quoting the path. The 0.3 s sleep
    // keeps the child alive beyond the end of this block.
    ProcessHandle child = ProcessHandle::start({"sh", "-c", "sleep 0.3; touch \"$0\"", done});
    ProcessHandle moved = std::move(child);
    EXPECT_FALSE(child.is_running());  // NOLINT(bugprone-use-after-move): a moved-from handle is empty
    EXPECT_TRUE(moved.is_running());
  }
  EXPECT_TRUE(eventually([&] { return std::filesystem::exists(done); }));
  // No handle is left to wait on the child, so it must be reaped without the caller's help.
  EXPECT_TRUE(eventually([] { return zombie_children() == 0; }));
}

// The thread that reaps a dropped child may outlive main(): a program that
// ends while it waits (tests/media/detached_child_exit.cpp, built with the
// sanitizers like this test) must still end cleanly and at once.
TEST(ProcessHandle, AProgramMayEndWhileADroppedChildIsStillBeingReaped) {
  test::TempDir dir;
  ProcessOptions options;
  options.capture_stderr = true;
  options.timeout_s = 60.0;  // a hang fails the test instead of stalling it
  const auto result = run_process({KESTRUN_DETACHED_CHILD_EXIT, dir.file("release")}, options);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.err, "") << "no sanitizer report";
  EXPECT_TRUE(std::filesystem::exists(dir.file("release")));
}

TEST(ProcessHandle, AProgramThatCannotBeStartedRaisesToolStartError) {
  try {
    ProcessHandle::start({"/nonexistent/ffplay", "-nodisp"});
    FAIL() << "expected a failure";
  } catch (const KestrunError& error) {
    EXPECT_EQ(error.kind(), ErrorKind::tool_start);
    EXPECT_NE(std::string(error.what()).find("/nonexistent/ffplay"), std::string::npos);
  }
}

TEST(PatchedPopenInit, AddsNoWindowFlagOnlyOnWindowsWithoutCallerFlags) {
  // An empty optional means the caller chose nothing, whereas 0 is a choice and must survive on
  // Windows. The platform is a parameter, so the rows run on any system.
  const struct {
    Platform platform;
    std::optional<std::uint32_t> given;
    std::optional<std::uint32_t> expected;
  } cases[] = {
      {Platform::Windows, std::nullopt, kCreateNoWindow},
      {Platform::Windows, 0U, 0U},
      {Platform::Windows, 0x10U, 0x10U},
      {Platform::Linux, std::nullopt, std::nullopt},
      {Platform::MacOS, std::nullopt, std::nullopt},
      {Platform::Linux, 0x10U, 0x10U},
  };
  for (const auto& c : cases) {
    ProcessOptions options;
    options.creation_flags = c.given;
    EXPECT_EQ(no_console_window_options(options, c.platform).creation_flags, c.expected);
  }
  EXPECT_EQ(kCreateNoWindow, 134217728U);
}

// A group ends only its own children, and starts no more once ended.
TEST(ChildGroup, EndsItsOwnChildrenOnly) {
  test::TempDir dir;
  const std::string started = dir.file("started");
  ChildGroup group;
  std::optional<ProcessResult> in_group;
  std::thread worker([&] {
    // The scope is opened inside the worker, so it covers children started on that thread and not
    // the one the main thread starts below.
    const ChildGroupScope scope(&group);
    try {
      // With exec, sleep takes the place of the shell, so the process that the group kills is the
      // sleeping one.
      in_group = run_process({"sh", "-c", "touch '" + started + "'; exec sleep 30"});
    } catch (...) {
    }
  });
  ProcessHandle outside = ProcessHandle::start({"sleep", "30"});
  // Once the group's child runs, end the group.
  while (!std::filesystem::exists(started)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Ending the group before its child had started would make the worker's call throw, leaving no
  // result to check.
  group.end();
  worker.join();
  // The worker swallows exceptions, since one leaving a thread function would terminate the
  // program; a failed run shows up here as an empty optional. Reading it is in order only after
  // the join.
  ASSERT_TRUE(in_group.has_value());
  EXPECT_EQ(in_group->exit_code, -SIGKILL);
  EXPECT_TRUE(outside.is_running()) << "a child outside the group runs on";
  outside.terminate();
  outside.wait();
  const ChildGroupScope scope(&group);
  EXPECT_THROW(run_process({"true"}), KestrunError) << "no child starts in an ended group";
}

}  // namespace
}  // namespace kestrun
