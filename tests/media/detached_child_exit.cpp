// A program that ends while a child it let go still runs: the dropped handle
// leaves a detached thread waiting to reap the child, and main() returns at
// once. The child ends only when the program is already past the destructors
// of the static objects made during main() (an exit handler registered before
// the child started lets it go), so that the thread reaps it while the
// program ends. process_test.cpp runs this and expects a clean exit.
//
// Usage: detached_child_exit RELEASE-FILE (the child ends once it exists)

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "media/process.h"

namespace {

const char* release_file = nullptr;

// Lets the child end and waits until it has been reaped (this process then
// has no child left), for at most ten seconds.
void release_the_child() {
  ::close(::open(release_file, O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  for (int i = 0; i < 1000; ++i) {
    siginfo_t info{};
    if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: detached_child_exit RELEASE-FILE\n", stderr);
    return 2;
  }
  release_file = argv[1];
  std::atexit(release_the_child);
  // It gives up after about ten seconds, should the release never come.
  kestrun::ProcessHandle::start(
      {"sh", "-c", "n=0; while [ ! -e \"$0\" ] && [ $n -lt 1000 ]; do sleep 0.01; n=$((n + 1)); done",
       release_file});
  return 0;
}
