// Ctrl-C and termination of the command line in the middle of a job: the
// children end with it, nothing unfinished is left, the user's files stay.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/test_support.h"

namespace kestrun {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// True while the process runs (a zombie has ended).
bool is_running(pid_t pid) {
  // The state letter follows the command name, which stands in parentheses and may itself hold
  // spaces or ")", so the search is for the last ") ". In "42 (sleep) S 1" it finds the "S". Text
  // without that marker, such as an empty read, counts as ended.
  const std::string stat = test::read_bytes("/proc/" + std::to_string(pid) + "/stat");
  const auto state = stat.rfind(") ");
  return state != std::string::npos && state + 2 < stat.size() && stat[state + 2] != 'Z';
}

template <class Condition>
bool wait_for(Condition condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the clock, so it is tried at least once even with a limit of
  // zero.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Starts kestrun-cli with `args`, its output in files of `logs`, and a PATH
// that starts with `bin`.
pid_t start_cli(const std::vector<std::string>& args, const fs::path& bin, const fs::path& logs) {
  // With `bin` in front, a program looked up by name is found there before the system's own.
  const std::string path = bin.string() + ":" + std::getenv("PATH");
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("PATH", path.c_str(), 1);
    const int out = ::open((logs / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open((logs / "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    // The pointers borrow from `args`, which stays alive until execv replaces the process; execv
    // needs the closing null.
    std::vector<char*> argv = {const_cast<char*>(KESTRUN_CLI_PATH)};
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execv(KESTRUN_CLI_PATH, argv.data());
    ::_exit(127);
  }
  return pid;
}

TEST(Interruption, EndsTheChildrenKeepsTheTimelineAndExits130) {
  struct Case {
    const char* name;
    int signal;
    const char* message;
  };
  const Case cases[] = {
      {"Ctrl-C", SIGINT, "Interrupted (Ctrl-C): the job was stopped"},
      {"a termination request to the program alone", SIGTERM, "Terminated: the job was stopped"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const test::TempDir user;
    // The logs, the fake ffmpeg and its pid file stay out of `user`, whose entries are counted at
    // the end.
    const test::TempDir tools;
    test::make_tone(user.file("song.wav"), 2.0);
    fs::create_directories(user.path() / "out");
    const fs::path timeline = user.path() / "out" / "kestrun_song.otio";
    std::ofstream(timeline) << "an earlier run";
    // An ffmpeg that never finishes decoding, so the signal comes mid-job.
    const fs::path fake = tools.path() / "ffmpeg";
    // exec keeps the shell's process id, so the id written to the file is that of the sleep
    // itself.
    std::ofstream(fake) << "#!/bin/sh\necho $$ > \"" << tools.file("ffmpeg.pid") << "\"\nexec sleep 60\n";
    fs::permissions(fake, fs::perms::owner_all);

    const pid_t cli = start_cli({"generate", "--song", user.file("song.wav"), "--out-dir", user.file("out")},
                                tools.path(), tools.path());
    // The signal must wait until the pid file has content, which shows that the job has reached
    // its decoder.
    ASSERT_TRUE(wait_for([&] { return !test::read_bytes(tools.file("ffmpeg.pid")).empty(); }, 20s));
    const pid_t ffmpeg = std::stoi(test::read_bytes(tools.file("ffmpeg.pid")));
    ASSERT_TRUE(is_running(ffmpeg));

    ::kill(cli, c.signal);
    int status = 0;
    ASSERT_EQ(::waitpid(cli, &status, 0), cli);
    // A process killed outright by the signal would fail here: the program has to catch it and
    // exit by itself, with 130 for both signals.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 130);
    EXPECT_NE(test::read_bytes(tools.file("err.txt")).find(c.message), std::string::npos)
        << test::read_bytes(tools.file("err.txt"));
    // Only the command line was signalled, so it must have ended ffmpeg. That is no child of this
    // test, so it is polled, not waited for.
    EXPECT_TRUE(wait_for([&] { return !is_running(ffmpeg); }, 5s)) << "ffmpeg still runs";
    EXPECT_EQ(test::read_bytes(timeline), "an earlier run");
    std::vector<std::string> left;
    for (const auto& entry : fs::recursive_directory_iterator(user.path()))
      left.push_back(entry.path().string());
    EXPECT_EQ(left.size(), 3U) << "song.wav, out and the timeline, nothing else";
  }
}

}  // namespace
}  // namespace kestrun
