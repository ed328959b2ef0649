#pragma once

// One pool of threads for the heavy arithmetic: as many as the machine has
// cores, started once on first use and kept for the rest of the run. The
// caller of run_tasks works on its own tasks too, so a task may itself call
// run_tasks without waiting on a thread that waits on it.

#include <cstddef>
#include <functional>

namespace kestrun {

// Environment variable that caps how many threads the heavy steps use at
// once (a whole number from 1); unset or unreadable: the machine's cores.
inline constexpr const char* kWorkThreadsEnv = "KESTRUN_THREADS";

// The cores this process may run on: those of its CPU affinity where the
// system tells them (a process started with taskset -c 0,1 has two), else
// std::thread::hardware_concurrency(); at least 1.
std::size_t available_cores();

// How many threads the heavy steps use at once, the caller's among them:
// set_work_threads's number, else KESTRUN_THREADS, else available_cores().
std::size_t work_threads();

// Sets that number for the rest of the run (0: back to the default); for
// tests and benchmarks. A run_tasks call already running keeps its own.
void set_work_threads(std::size_t count);

// Calls task(i) for i = 0 .. count - 1 on up to work_threads() threads, the
// caller's among them, and returns when every call has ended. Which thread
// runs which index is left to chance: tasks must write to places of their
// own. A failure of one call does not stop the others; the failure of the
// lowest index is rethrown at the end.
void run_tasks(std::size_t count, const std::function<void(std::size_t)>& task);

}  // namespace kestrun
