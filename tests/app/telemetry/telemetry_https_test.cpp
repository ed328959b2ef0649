// The telemetry client against a test HTTPS server on 127.0.0.1: what arrives,
// which certificates are refused, and how time-outs, error statuses and the
// opt-out behave.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>

#include <spdlog/spdlog.h>

#include "app/telemetry/crash_hooks.h"
#include "app/telemetry/logging_handler.h"
#include "app/telemetry/telemetry.h"
#include "app/telemetry/telemetry_detail.h"
#include "app/telemetry/telemetry_test_support.h"
#include "app/telemetry/usage_steps.h"

namespace kestrun::telemetry {
namespace {

using test::ServerOptions;
using test::ServiceOverride;
using test::TestServer;

// Runs the client over real TLS connections to a local server and judges it by the requests that
// server recorded. A test starts a TestServer, points the client at it with a ServiceOverride,
// then posts events or asks for the latest version. Most tests call wait_for_pending_events before
// reading server.requests(), because report_event returns while the exchange is still under way
// and an early read could miss it. The certificates are shared by the suite; the product and the
// on/off setting belong to the whole process.
constexpr auto kSettle = std::chrono::seconds(10);  // far beyond the 4-second limit

class TelemetryHttpsTest : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite. The last argument of setenv replaces a no_proxy
  // value inherited from the environment.
  static void SetUpTestSuite() {
    ::setenv("no_proxy", "127.0.0.1", 1);  // a proxy in the environment must not see the test traffic
    pki_ = new test::TestPki();
  }
  static void TearDownTestSuite() {
    delete pki_;
    // Under --gtest_repeat the suite is set up again in the same process, so no dangling pointer
    // is left in between.
    pki_ = nullptr;
  }
  // One test below turns telemetry off and does not turn it on again; this call makes every test
  // start enabled.
  void SetUp() override { init(kProductFree, true, false); }

  static test::TestPki* pki_;
};
test::TestPki* TelemetryHttpsTest::pki_ = nullptr;

TEST_F(TelemetryHttpsTest, EventsArriveWithTheirPayloadAndHeaders) {
  TestServer server(*pki_, {});
  {
    ServiceOverride service(server.origin(), pki_->ca_bundle());
    report_event("boot");
    // Waiting here fixes the arrival order: "boot" is finished before the next event is posted, so
    // requests[0] and requests[1] can be told apart by index.
    ASSERT_TRUE(wait_for_pending_events(kSettle));
    // nlohmann::json sorts members by name, so this meta leaves as duration_s, fps, output, not in
    // the order written here.
    nlohmann::json job_meta = {{"output", "otio"}, {"fps", "23.976"}, {"duration_s", 187}};
    report_event("workflow_success", job_meta);
    ASSERT_TRUE(wait_for_pending_events(kSettle));
  }
  const auto requests = server.requests();
  // Stops the test on a wrong count, because the code below indexes both entries.
  ASSERT_EQ(requests.size(), 2U);
  for (const auto& request : requests) {
    EXPECT_EQ(request["method"], "POST");
    EXPECT_EQ(request["path"], "/event");
    EXPECT_EQ(test::header(request, "Content-Type"), "application/json");
    EXPECT_EQ(test::header(request, "User-Agent"), "Kestrun/1.0.37");
  }
  const auto boot = nlohmann::ordered_json::parse(requests[0]["body"].get<std::string>());
  // Computed from this machine's host name, so the expected payload holds wherever the test runs.
  const std::string device = detail::device_id(detail::host_name());
  EXPECT_EQ(boot, nlohmann::ordered_json({{"device_id", device},
                                          {"product", "kestrun-free"},
                                          {"version", "1.0.37"},
                                          {"platform", detail::platform_tag()},
                                          {"event", "boot"}}));
  EXPECT_EQ(device.size(), 24U);
  EXPECT_EQ(device.find_first_not_of("0123456789abcdef"), std::string::npos) << device;

  const auto success = nlohmann::ordered_json::parse(requests[1]["body"].get<std::string>());
  // The names are collected in document order, which ordered_json keeps when parsing, to show that
  // "meta" comes last.
  std::vector<std::string> members;
  for (const auto& [name, value] : success.items()) members.push_back(name);
  EXPECT_EQ(members,
            (std::vector<std::string>{"device_id", "product", "version", "platform", "event", "meta"}));
  EXPECT_EQ(success["event"], "workflow_success");
  EXPECT_EQ(success["meta"],
            nlohmann::ordered_json({{"duration_s", 187}, {"fps", "23.976"}, {"output", "otio"}}));
}

TEST_F(TelemetryHttpsTest, CertificatesThatCannotBeVerifiedAreRefused) {
  struct Case {
    const char* name;
    const char* server_certificate;
    std::string bundle;
  };
  // The temporary stream closes at the end of this statement, so the file is complete before a
  // client opens it.
  std::ofstream(pki_->file("garbage.pem")) << "not a certificate\n";
  const Case cases[] = {
      {"signed by an authority the bundle does not hold", "stranger", pki_->ca_bundle()},
      {"issued for another host name", "misnamed", pki_->ca_bundle()},
      // Without a usable bundle the system's store decides, which does not
      // know the test authority.
      {"bundle missing", "server", pki_->file("missing.pem")},
      {"bundle unreadable as certificates", "server", pki_->file("garbage.pem")},
  };
  for (const auto& c : cases) {
    // The server has a usable answer ready, so a missing result below comes from the refused
    // certificate and not from an empty reply.
    TestServer server(*pki_, {.certificate = c.server_certificate, .latest = R"({"version": "9.0"})"});
    {
      ServiceOverride service(server.origin(), c.bundle);
      report_event("boot");
      EXPECT_TRUE(wait_for_pending_events(kSettle)) << c.name;
      EXPECT_EQ(check_latest_version(), std::nullopt) << c.name;
    }
    // The client breaks off during the TLS handshake, before it sends any HTTP request, so the
    // server has nothing to record.
    EXPECT_TRUE(server.requests().empty()) << c.name;
  }
}

TEST_F(TelemetryHttpsTest, AServerThatNeverAnswersIsAbandonedAtTheLimit) {
  TestServer server(*pki_, {.hang = true});
  ServiceOverride service(server.origin(), pki_->ca_bundle());
  const auto start = std::chrono::steady_clock::now();
  report_event("boot");
  const auto returned = std::chrono::steady_clock::now();
  ASSERT_TRUE(wait_for_pending_events(kSettle));
  const auto abandoned = std::chrono::steady_clock::now();
  // The caller does not wait for the network; the posting thread gives up at
  // the 4-second limit, not before.
  EXPECT_LT(returned - start, std::chrono::seconds(1));
  // Allows 100 ms of timer slack below the limit. An early connection failure would return far
  // sooner and fail here.
  EXPECT_GE(abandoned - start, std::chrono::milliseconds(3900));
  // The server records a request even when it never answers, which shows that the event was
  // delivered and only the reply was missing.
  ASSERT_EQ(server.requests().size(), 1U);

  const auto query_start = std::chrono::steady_clock::now();
  // The caller's own limit of 500 ms applies to the query, which unlike an event blocks until it
  // ends; the check below allows 50 ms of slack.
  EXPECT_EQ(check_latest_version(kProductFree, kAppVersion, std::chrono::milliseconds(500)), std::nullopt);
  EXPECT_GE(std::chrono::steady_clock::now() - query_start, std::chrono::milliseconds(450));
  EXPECT_EQ(server.requests().size(), 2U);
}

TEST_F(TelemetryHttpsTest, AnErrorStatusIsDroppedWithoutRetry) {
  for (const int status : {404, 500, 503}) {
    // A new server for each status starts the count at zero. The body is a valid answer, so
    // std::nullopt shows that the status alone rejects it.
    TestServer server(*pki_, {.status = status, .latest = R"({"version": "9.0"})"});
    {
      ServiceOverride service(server.origin(), pki_->ca_bundle());
      report_event("boot");
      ASSERT_TRUE(wait_for_pending_events(kSettle));
      EXPECT_EQ(check_latest_version(), std::nullopt) << status;
    }
    EXPECT_EQ(server.requests().size(), 2U) << status;  // one event, one query: no second try
  }
}

TEST_F(TelemetryHttpsTest, TheQueryAsksForTheProductAndAnnouncesANewerVersion) {
  // The answer has no "url", so the result must fall back to the download page given to
  // ServiceOverride.
  TestServer server(*pki_, {.latest = R"({"version": "1.0.38", "notes": "Faster beats."})"});
  std::optional<UpdateNotice> notice;
  {
    ServiceOverride service(server.origin(), pki_->ca_bundle(), "https://kestrun.example/download");
    const auto result = check_latest_version();
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->is_newer);
    EXPECT_EQ(result->latest, "1.0.38");
    EXPECT_EQ(result->url, "https://kestrun.example/download");
    EXPECT_EQ(result->notes, "Faster beats.");
    // Queries a second time. As 1.0.38 is newer than 1.0.37, it returns a notice and also reports
    // an event of its own.
    notice = run_update_check();
  }
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->latest, "1.0.38");
  EXPECT_EQ(notice->url, "https://kestrun.example/download");

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3U);  // two queries and the "update_available" event
  EXPECT_EQ(requests[0]["method"], "GET");
  EXPECT_EQ(requests[0]["path"], "/latest-version?product=kestrun-free");
  EXPECT_EQ(test::header(requests[0], "User-Agent"), "Kestrun/1.0.37");
  EXPECT_EQ(requests[2]["path"], "/event");
  const auto event = nlohmann::ordered_json::parse(requests[2]["body"].get<std::string>());
  EXPECT_EQ(event["event"], "update_available");
  EXPECT_EQ(event["meta"], nlohmann::ordered_json({{"latest", "1.0.38"}, {"current", "1.0.37"}}));
}

TEST_F(TelemetryHttpsTest, TurnedOffNothingIsSentButTheQueryStillRuns) {
  TestServer server(*pki_, {.latest = R"({"version": "1.1", "url": "https://x.example/get"})"});
  std::optional<UpdateNotice> notice;
  {
    ServiceOverride service(server.origin(), pki_->ca_bundle());
    // Overrides the setting from SetUp; the calls below then try four sources of events in turn: a
    // direct report, a crash, a usage step and an error record.
    init(kProductFree, false, true);
    report_event("boot");
    report_crash(std::make_exception_ptr(std::runtime_error("crashed")), std::nullopt);
    UsageSteps steps;
    steps.track_step("audio_loaded");
    auto logger = std::make_shared<spdlog::logger>("app", std::make_shared<TelemetryLoggingHandler>());
    logger->error("an error record");
    notice = run_update_check();
    // Needed although no event is expected: one sent by mistake would otherwise arrive after the
    // count was taken.
    ASSERT_TRUE(wait_for_pending_events(kSettle));
  }
  ASSERT_TRUE(notice);  // the banner can still appear
  EXPECT_EQ(notice->url, "https://x.example/get");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1U);  // the query only: no event, "update_available" included
  EXPECT_EQ(requests[0]["method"], "GET");
}

TEST_F(TelemetryHttpsTest, The16thErrorRecordWithinAMinuteIsNotForwarded) {
  TestServer server(*pki_, {});
  {
    ServiceOverride service(server.origin(), pki_->ca_bundle());
    auto logger =
        std::make_shared<spdlog::logger>("app.pipeline", std::make_shared<TelemetryLoggingHandler>());
    // The handler uses its default clock here, so the 16 records must be written within one real
    // minute, which this loop easily does.
    for (int i = 1; i <= 16; ++i) logger->error("record {}", i);
    ASSERT_TRUE(wait_for_pending_events(kSettle));
  }
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 15U);
  // Arrival order is not checked. Fifteen distinct messages show that none was sent twice, and the
  // absence of "record 16" shows that the last one was dropped.
  std::set<std::string> messages;
  for (const auto& request : requests) {
    const auto event = nlohmann::ordered_json::parse(request["body"].get<std::string>());
    EXPECT_EQ(event["event"], "workflow_fail");
    EXPECT_EQ(event["meta"]["logger"], "app.pipeline");
    EXPECT_EQ(event["meta"]["level"], "ERROR");
    messages.insert(event["meta"]["message"].get<std::string>());
  }
  EXPECT_EQ(messages.size(), 15U);
  EXPECT_FALSE(messages.contains("record 16"));
}

}  // namespace
}  // namespace kestrun::telemetry
