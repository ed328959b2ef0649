// The per-user log folder chosen at start-up.

#include <map>
#include <optional>
#include <string>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include "app/core/diagnostic_log.h"
#include "app/telemetry/telemetry.h"
#include "support/test_support.h"
#include "telemetry_capture.h"
#include "ui/startup.h"

namespace kestrun {
namespace {

// The returned lookup owns the map through its init-capture, so it stays usable after this call. A
// name missing from the map answers nullopt, as an unset variable would, and the machine's real
// environment plays no part.
EnvLookup env_of(std::map<std::string, std::string> values) {
  return [values = std::move(values)](const std::string& name) -> std::optional<std::string> {
    const auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

TEST(LogFolder, PerSystem) {
  const struct {
    const char* name;
    Platform platform;
    std::map<std::string, std::string> env;
    std::filesystem::path expected;
  } cases[] = {
      {"windows uses APPDATA",
       Platform::Windows,
       {{"APPDATA", "C:/Users/ana/AppData/Roaming"}},
       "C:/Users/ana/AppData/Roaming/KestrunFree"},
      {"windows without APPDATA stays relative", Platform::Windows, {}, "KestrunFree"},
      {"macos under Library/Logs",
       Platform::MacOS,
       {{"APPDATA", "/ignored"}},
       "/home/ana/Library/Logs/KestrunFree"},
      {"linux like macos", Platform::Linux, {}, "/home/ana/Library/Logs/KestrunFree"},
  };
  // EXPECT instead of ASSERT lets the remaining cases run after a mismatch.
  for (const auto& c : cases) {
    EXPECT_EQ(log_folder(c.platform, env_of(c.env), "/home/ana"), c.expected) << c.name;
  }
}

TEST(LogFolder, DiagnosticLogIsCreatedWithMissingParentsAndAppended) {
  test::TempDir dir;
  const auto folder = dir.path() / "Library" / "Logs" / "KestrunFree";
  start_diagnostic_log(folder);
  spdlog::info("first run");
  // Starting again on the same folder must keep what is already in the file, otherwise "first run"
  // would be gone below.
  start_diagnostic_log(folder);
  spdlog::info("second run");
  // The file is read through a separate stream, so buffered lines have to be written out first.
  spdlog::default_logger()->flush();

  std::ifstream file(folder / "kestrun.log");
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("kestrun INFO first run\n"), std::string::npos) << text;
  EXPECT_NE(text.find("kestrun INFO second run\n"), std::string::npos) << text;
  // spdlog's default logger belongs to the whole process, so the log is set up again while `dir`
  // still exists.
  setup_diagnostic_log({std::nullopt, true});
}

// The user's preference folder for the test: $XDG_CONFIG_HOME while the
// object lives.
class PreferenceHome {
 public:
  // The old value is copied into a string before setenv, which may invalidate the pointer getenv
  // returned.
  PreferenceHome() {
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) old_ = old;
    ::setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1);
  }
  // Runs before `dir_` is destroyed, so the variable stops naming the folder before it is removed.
  // A variable that was unset before is unset again, not left empty.
  ~PreferenceHome() {
    if (old_) {
      ::setenv("XDG_CONFIG_HOME", old_->c_str(), 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
  }
  // Has to run before start_telemetry() for the test to see its effect. The temporary stream
  // closes at the end of the statement, so the file is complete on return.
  void opt_out() {
    std::filesystem::create_directories(dir_.path() / "KestrunFree");
    std::ofstream(dir_.path() / "KestrunFree" / "telemetry.json") << R"({"enabled": false})";
  }

 private:
  test::TempDir dir_;
  std::optional<std::string> old_;
};

// The capture is installed before start_telemetry(), since the boot event is already sent there.
TEST(StartTelemetry, ReportsBootAndHandsTheWindowsEventsToTheClient) {
  PreferenceHome home;
  test::TelemetryCapture service;
  const auto reporter = start_telemetry();
  reporter->report_event("workflow_success", {{"output", "otio"}});
  reporter->track_step("audio_loaded");

  EXPECT_EQ(telemetry::current_product(), "kestrun-free");
  // Each event travels on a thread of its own, so they may arrive in any order.
  const auto events = service.events();
  // Three events: boot from the start itself, workflow_success, and the step, which arrives as
  // ui_step.
  ASSERT_EQ(events.size(), 3U);
  for (const auto& event : events) EXPECT_EQ(event["product"], "kestrun-free");
  const auto boot = service.events_named("boot");
  ASSERT_EQ(boot.size(), 1U);
  EXPECT_FALSE(boot[0].contains("meta"));
  const auto success = service.events_named("workflow_success");
  ASSERT_EQ(success.size(), 1U);
  EXPECT_EQ(success[0]["meta"]["output"], "otio");
  const auto step = service.events_named("ui_step");
  ASSERT_EQ(step.size(), 1U);
  EXPECT_EQ(step[0]["meta"]["step"], "audio_loaded");
}

TEST(StartTelemetry, ThePreferenceFileTurnsEveryEventOff) {
  PreferenceHome home;
  home.opt_out();
  test::TelemetryCapture service;
  const auto reporter = start_telemetry();
  reporter->report_event("workflow_success", {{"output", "otio"}});
  EXPECT_FALSE(telemetry::is_enabled());
  // events() first waits for pending sends, so an empty list does not just mean that an event was
  // still under way.
  EXPECT_TRUE(service.events().empty());
  // The opt-out sits in the process-wide client and would outlast this test, so the client is
  // initialised again.
  telemetry::init(telemetry::kProductFree, true);
}

}  // namespace
}  // namespace kestrun
