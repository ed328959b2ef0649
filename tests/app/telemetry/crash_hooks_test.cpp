// The three crash hooks against the test HTTPS server: one "crash" event per
// failure with the context of its origin, and what the program does next.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>

#include "app/core/errors.h"
#include "app/core/threads.h"
#include "app/telemetry/crash_hooks.h"
#include "app/telemetry/telemetry.h"
#include "app/telemetry/telemetry_test_support.h"

namespace kestrun::telemetry {
namespace {

constexpr auto kHooksSettle = std::chrono::seconds(10);

[[noreturn]] void fail_to_fit() { throw std::length_error("timeline longer than the song"); }

// A failure that nothing catches: std::terminate runs with it active.
void run_without_catching(void (*work)()) noexcept { work(); }

class CrashHooksTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::setenv("no_proxy", "127.0.0.1", 1);
    pki_ = new test::TestPki();
  }
  static void TearDownTestSuite() {
    delete pki_;
    pki_ = nullptr;
  }

  // The crash events the server received.
  static std::vector<nlohmann::ordered_json> crashes(const test::TestServer& server) {
    std::vector<nlohmann::ordered_json> events;
    for (const auto& request : server.requests()) {
      auto event = nlohmann::ordered_json::parse(request["body"].get<std::string>());
      if (event["event"] == "crash") events.push_back(std::move(event));
    }
    return events;
  }

  static test::TestPki* pki_;
};
test::TestPki* CrashHooksTest::pki_ = nullptr;

TEST_F(CrashHooksTest, AFailureEscapingABackgroundThreadIsReportedAndTheProgramGoesOn) {
  test::TestServer server(*pki_, {});
  {
    test::ServiceOverride service(server.origin(), pki_->ca_bundle());
    init(kProductFree, true, true);
    ::testing::internal::CaptureStderr();
    start_thread([] {
      throw KestrunError(ErrorKind::invalid_value, "no video stream in /home/alice/clip.mov");
    }).join();
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(wait_for_pending_events(kHooksSettle));
    // The handler in place before still ran: the trace is on standard error.
    EXPECT_NE(err.find("Exception in thread:"), std::string::npos) << err;
    EXPECT_NE(err.find("InvalidValueError: no video stream in /home/alice/clip.mov"), std::string::npos)
        << err;
  }
  const auto events = crashes(server);
  ASSERT_EQ(events.size(), 1U);
  const auto& meta = events[0]["meta"];
  EXPECT_EQ(meta["context"], "background_thread");
  EXPECT_EQ(meta["exc_type"], "InvalidValueError");
  // The event names none of the user's folders; standard error keeps them.
  EXPECT_EQ(meta["message"], "no video stream in <user>/clip.mov");
  const std::string stack = meta["stack"];
  EXPECT_NE(stack.find("InvalidValueError: no video stream in <user>/clip.mov"), std::string::npos) << stack;
  EXPECT_NE(stack.find("crash_hooks_test.cpp"), std::string::npos) << stack;
}

TEST_F(CrashHooksTest, AFailureEscapingAUserInterfaceCallbackIsReportedAndDispatchGoesOn) {
  test::TestServer server(*pki_, {});
  {
    test::ServiceOverride service(server.origin(), pki_->ca_bundle());
    init(kProductFree, true, true);
    ::testing::internal::CaptureStderr();
    // What the application object's notify does with a failure from a slot.
    try {
      throw std::out_of_range("row 7 of 3");
    } catch (...) {
      handle_ui_callback_error(std::current_exception());
    }
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(wait_for_pending_events(kHooksSettle));
    EXPECT_NE(err.find("std::out_of_range: row 7 of 3"), std::string::npos) << err;
  }
  const auto events = crashes(server);
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0]["meta"], nlohmann::ordered_json({{"message", "row 7 of 3"},
                                                       {"exc_type", "std::out_of_range"},
                                                       {"stack", "std::out_of_range: row 7 of 3"},
                                                       {"context", std::string(kUiCallbackContext)}}));
}

TEST_F(CrashHooksTest, TurnedOffAHookSendsNothingButStillHandsTheFailureOn) {
  test::TestServer server(*pki_, {});
  {
    test::ServiceOverride service(server.origin(), pki_->ca_bundle());
    init(kProductFree, false, true);
    ::testing::internal::CaptureStderr();
    start_thread([] { throw std::runtime_error("quietly"); }).join();
    handle_ui_callback_error(std::make_exception_ptr(std::runtime_error("quietly too")));
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(wait_for_pending_events(kHooksSettle));
    EXPECT_NE(err.find("std::runtime_error: quietly"), std::string::npos) << err;
    EXPECT_NE(err.find("std::runtime_error: quietly too"), std::string::npos) << err;
    init(kProductFree, true, true);
  }
  EXPECT_TRUE(server.requests().empty());
}

// The main thread: std::terminate reports the failure, waits for the event
// within its limit, then the handler in place before writes it out and aborts.
TEST_F(CrashHooksTest, AFailureEndingTheProgramIsReportedBeforeItEnds) {
  // The child is forked at the statement, so it shares this test's server.
  GTEST_FLAG_SET(death_test_style, "fast");
  test::TestServer server(*pki_, {});
  const std::string origin = server.origin();
  EXPECT_DEATH(
      {
        test::ServiceOverride service(origin, pki_->ca_bundle());
        init(kProductFree, true, true);
        run_without_catching(fail_to_fit);
      },
      "terminate called after throwing an instance of 'std::length_error'");
  const auto events = crashes(server);
  ASSERT_EQ(events.size(), 1U);
  const auto& meta = events[0]["meta"];
  EXPECT_FALSE(meta.contains("context"));
  EXPECT_EQ(meta["exc_type"], "std::length_error");
  EXPECT_EQ(meta["message"], "timeline longer than the song");
}

}  // namespace
}  // namespace kestrun::telemetry
