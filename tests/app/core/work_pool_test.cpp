/*
 * Checks run_tasks, which runs numbered tasks on a shared pool and returns when they are done. The
 * parameterised tests repeat with 1, 2 and 8 threads to cover nested calls, failures and several
 * callers at once; the last test covers how the thread count is chosen. That count is shared, so
 * it is set before a test and reset to the default with 0.
 */
#include "app/core/work_pool.h"

#include <sched.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kestrun {
namespace {

// Sets the pool's thread count for one test and restores the default after.
class WorkPoolTest : public ::testing::TestWithParam<std::size_t> {
 protected:
  void SetUp() override { set_work_threads(GetParam()); }
  void TearDown() override { set_work_threads(0); }
};

TEST_P(WorkPoolTest, RunsEveryTaskOnceWithNoMoreThreadsAtOnceThanAsked) {
  constexpr std::size_t kTasks = 200;
  std::vector<std::atomic<int>> runs(kTasks);
  std::atomic<int> running{0};
  std::atomic<int> most_at_once{0};
  run_tasks(kTasks, [&](std::size_t i) {
    const int now = ++running;
    int seen = most_at_once.load();
    // Keeps the highest count seen. A failed exchange loads the current value into seen, so the
    // loop ends once this count is stored or another thread has stored one at least as high.
    while (now > seen && !most_at_once.compare_exchange_weak(seen, now)) {
    }
    // The pause makes tasks overlap; without it one thread could finish them all before another
    // starts, and the check for side by side running would fail.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    ++runs[i];
    --running;
  });
  for (std::size_t i = 0; i < kTasks; ++i) EXPECT_EQ(runs[i], 1) << "task " << i;
  EXPECT_LE(most_at_once.load(), static_cast<int>(GetParam()));
  if (GetParam() > 1) {
    EXPECT_GT(most_at_once.load(), 1) << "the tasks never ran side by side";
  }
}

TEST_P(WorkPoolTest, TasksThatRunTasksOfTheirOwnFinish) {
  std::vector<std::atomic<int>> sums(16);
  run_tasks(sums.size(), [&](std::size_t outer) {
    // There are 16 outer tasks and at most 8 threads, so all threads can be inside outer tasks at
    // once. The inner tasks must still get done, or this would never return.
    run_tasks(50, [&](std::size_t inner) { sums[outer] += static_cast<int>(inner); });
  });
  for (const auto& sum : sums) EXPECT_EQ(sum, 49 * 50 / 2);
}

TEST_P(WorkPoolTest, TheLowestFailingTaskIsRethrownAfterEveryTaskHasRun) {
  std::atomic<int> ran{0};
  try {
    run_tasks(40, [&](std::size_t i) {
      ++ran;
      // Task 30 may fail before task 7, so the error returned has to be chosen by task number, not
      // by time.
      if (i == 7 || i == 30) throw std::runtime_error("task " + std::to_string(i));
    });
    FAIL() << "no failure came back";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "task 7");
  }
  EXPECT_EQ(ran, 40);
  // The pool still serves calls after a failure.
  std::atomic<int> after{0};
  run_tasks(10, [&](std::size_t) { ++after; });
  EXPECT_EQ(after, 10);
}

TEST_P(WorkPoolTest, CallsFromSeveralThreadsAtOnceEachGetTheirOwnTasks) {
  std::vector<std::vector<int>> seen(4, std::vector<int>(100, 0));
  std::vector<std::thread> callers;
  for (std::size_t c = 0; c < seen.size(); ++c) {
    // The caller's number is captured by value because the loop goes on changing it. Each caller
    // writes only its own row, so plain ints are enough.
    callers.emplace_back([&, c] { run_tasks(100, [&](std::size_t i) { seen[c][i] += 1; }); });
  }
  for (auto& caller : callers) caller.join();
  for (const auto& one : seen) EXPECT_EQ(std::count(one.begin(), one.end(), 1), 100);
}

INSTANTIATE_TEST_SUITE_P(Threads, WorkPoolTest, ::testing::Values(1, 2, 8),
                         [](const auto& info) { return std::to_string(info.param) + "_threads"; });

TEST(WorkThreads, TheCoresOfTheAffinityCountUnlessANumberIsSet) {
  cpu_set_t before;
  ASSERT_EQ(::sched_getaffinity(0, sizeof(before), &before), 0);
  EXPECT_EQ(available_cores(), static_cast<std::size_t>(CPU_COUNT(&before)));
  // As under taskset -c with one core.
  int first = 0;
  while (!CPU_ISSET(first, &before)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  // The first core already allowed is used, because core 0 may lie outside this process's
  // affinity.
  CPU_SET(first, &one);
  ASSERT_EQ(::sched_setaffinity(0, sizeof(one), &one), 0);
  // Not an assertion, so that a failure here still reaches the next line, which gives the thread
  // its cores back.
  EXPECT_EQ(available_cores(), 1U);
  ASSERT_EQ(::sched_setaffinity(0, sizeof(before), &before), 0);

  set_work_threads(3);
  EXPECT_EQ(work_threads(), 3U);
  set_work_threads(0);
  // The default depends on the machine, so only its lower bound can be checked.
  EXPECT_GE(work_threads(), 1U);
}

}  // namespace
}  // namespace kestrun
