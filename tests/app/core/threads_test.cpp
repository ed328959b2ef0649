/*
 * Checks what becomes of an exception that escapes a thread made by start_thread: it goes to the
 * shared handler, on the failing thread. The tests join the thread before looking at results, and
 * the fixture swaps the handler around them.
 */
#include "app/core/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "app/core/errors.h"

namespace kestrun {
namespace {

// Restores the thread handler that was in place when the test began.
class ThreadsTest : public ::testing::Test {
 protected:
  // Setting a handler returns the one before it. An empty one leaves the trace printing that the
  // second test expects.
  void SetUp() override { previous_ = set_thread_error_handler({}); }
  void TearDown() override { set_thread_error_handler(previous_); }

  ThreadErrorHandler previous_;
};

TEST_F(ThreadsTest, AFailureEscapingAThreadGoesToTheHandlerOnThatThread) {
  std::atomic<int> handled{0};
  std::thread::id failing_thread;
  std::string seen;
  set_thread_error_handler([&](std::exception_ptr error) {
    failing_thread = std::this_thread::get_id();
    seen = describe_exception(error).trace;
    ++handled;
  });
  std::thread::id worker_id;
  std::thread worker = start_thread([&worker_id] {
    worker_id = std::this_thread::get_id();
    throw KestrunError(ErrorKind::tool_start, "ffprobe not found");
  });
  // Joining also makes the plain variables written by the worker readable here without a lock.
  worker.join();
  EXPECT_EQ(handled, 1);
  EXPECT_EQ(failing_thread, worker_id);
  EXPECT_NE(seen.find("ToolStartError: ffprobe not found"), std::string::npos) << seen;

  start_thread([] {}).join();  // a thread that ends normally reaches no handler
  EXPECT_EQ(handled, 1);
}

TEST_F(ThreadsTest, TheHandlerAtStartPrintsTheTraceAndAFailingHandlerIsDropped) {
  ::testing::internal::CaptureStderr();
  start_thread([] { throw std::invalid_argument("bad clip"); }).join();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "Exception in thread:\nstd::invalid_argument: bad clip\n");

  set_thread_error_handler([](std::exception_ptr) { throw std::runtime_error("handler broke"); });
  // An exception leaving the thread's function would end the whole test program, so the handler's
  // own failure has to be swallowed. The thrown int covers errors that are not a std::exception.
  EXPECT_NO_FATAL_FAILURE(start_thread([] { throw 7; }).join());
}

}  // namespace
}  // namespace kestrun
