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
#include "media/process.h"
#include "support/test_support.h"
#include "telemetry_capture.h"
#include "ui/startup.h"

namespace kestrun {
namespace {

// The map is moved into the lambda, so the lookup owns its values and does not depend on the
// caller's. A name that is absent gives nullopt, as an unset variable would, while a variable set
// to empty text is still found; the tables below test both.
EnvLookup env_of(std::map<std::string, std::string> values) {
  return [values = std::move(values)](const std::string& name) -> std::optional<std::string> {
    const auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

// System, environment and home folder are all passed in, so the rules of each system are checked
// on whichever one runs the tests. A relative XDG_STATE_HOME such as "state" must lead to the same
// folder as an unset one, .local/state under the home folder.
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
      {"linux in the XDG state folder",
       Platform::Linux,
       {{"XDG_STATE_HOME", "/data/state"}},
       "/data/state/KestrunFree"},
      {"linux without XDG_STATE_HOME", Platform::Linux, {}, "/home/ana/.local/state/KestrunFree"},
      {"linux with an empty XDG_STATE_HOME",
       Platform::Linux,
       {{"XDG_STATE_HOME", ""}},
       "/home/ana/.local/state/KestrunFree"},
      {"linux ignores a relative XDG_STATE_HOME",
       Platform::Linux,
       {{"XDG_STATE_HOME", "state"}},
       "/home/ana/.local/state/KestrunFree"},
      {"macos ignores XDG_STATE_HOME",
       Platform::MacOS,
       {{"XDG_STATE_HOME", "/data/state"}},
       "/home/ana/Library/Logs/KestrunFree"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(log_folder(c.platform, env_of(c.env), "/home/ana"), c.expected) << c.name;
  }
}

// A display counts only if the chosen Qt platform can use it: with xcb chosen and just
// WAYLAND_DISPLAY set, the message is expected. With no platform chosen, either variable is
// enough.
TEST(MissingDisplay, OnlyLinuxWithoutADisplayServerForItsPlatform) {
  const struct {
    const char* name;
    Platform platform;
    std::map<std::string, std::string> env;
    bool missing;
  } cases[] = {
      {"nothing set", Platform::Linux, {}, true},
      {"empty DISPLAY", Platform::Linux, {{"DISPLAY", ""}}, true},
      {"X11", Platform::Linux, {{"DISPLAY", ":0"}}, false},
      {"Wayland", Platform::Linux, {{"WAYLAND_DISPLAY", "wayland-0"}}, false},
      {"xcb chosen, only Wayland there",
       Platform::Linux,
       {{"QT_QPA_PLATFORM", "xcb"}, {"WAYLAND_DISPLAY", "w"}},
       true},
      {"wayland chosen, only X11 there",
       Platform::Linux,
       {{"QT_QPA_PLATFORM", "wayland"}, {"DISPLAY", ":0"}},
       true},
      {"offscreen needs none", Platform::Linux, {{"QT_QPA_PLATFORM", "offscreen"}}, false},
      {"windows always has a screen", Platform::Windows, {}, false},
      {"macos always has a screen", Platform::MacOS, {}, false},
  };
  for (const auto& c : cases) {
    const auto message = missing_display_message(c.platform, env_of(c.env));
    EXPECT_EQ(message.has_value(), c.missing) << c.name;
    if (message) {
      // The message has to name the command-line program, which is the way to go on without a
      // display.
      EXPECT_NE(message->find("kestrun-cli"), std::string::npos) << *message;
    }
  }
}

// The real program, started with no display at all: a clear message and
// status 1, never Qt's abort.
TEST(MissingDisplay, TheWindowProgramEndsWithStatusOne) {
  ProcessOptions options;
  options.timeout_s = 60.0;
  options.capture_stderr = true;
  // `env -u` removes the variables for the child only. QT_QPA_PLATFORM has to go as well: if the
  // child inherited "offscreen" it would need no display, and the start would not end with this
  // message.
  const auto result = run_process(
      {"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM", KESTRUN_WINDOW_PATH},
      options);
  EXPECT_EQ(result.exit_code, 1) << result.err;
  EXPECT_NE(result.err.find("no graphical display"), std::string::npos) << result.err;
  // The message belongs on stderr alone.
  EXPECT_EQ(result.out, "");
}

TEST(LogFolder, DiagnosticLogIsCreatedWithMissingParentsAndAppended) {
  test::TempDir dir;
  const auto folder = dir.path() / "Library" / "Logs" / "KestrunFree";
  start_diagnostic_log(folder);
  spdlog::info("first run");
  // The second start uses the same folder, so the checks below fail if it empties the file instead
  // of adding to it.
  start_diagnostic_log(folder);
  spdlog::info("second run");
  // The logger may still hold lines in its buffer, so they are written out before the file is
  // read.
  spdlog::default_logger()->flush();

  std::ifstream file(folder / "kestrun.log");
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("kestrun INFO first run\n"), std::string::npos) << text;
  EXPECT_NE(text.find("kestrun INFO second run\n"), std::string::npos) << text;
  // The default logger is shared by the whole process, so logging is set up again instead of
  // staying as the calls above left it for later tests.
  setup_diagnostic_log({std::nullopt, true});
}

// The user's preference folder for the test: $XDG_CONFIG_HOME while the
// object lives.
class PreferenceHome {
 public:
  PreferenceHome() {
    // The old value is copied before setenv, which may invalidate the pointer that getenv
    // returned.
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) old_ = old;
    ::setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1);
  }
  // A variable that was unset is removed again and not left empty. The members are destroyed after
  // this body, so the variable has stopped naming the folder by the time `dir_` goes.
  ~PreferenceHome() {
    if (old_) {
      ::setenv("XDG_CONFIG_HOME", old_->c_str(), 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
  }
  // Call this before start_telemetry, which is expected to find the file. The temporary stream
  // closes at the end of its statement, so the text is on disk when this returns.
  void opt_out() {
    std::filesystem::create_directories(dir_.path() / "KestrunFree");
    std::ofstream(dir_.path() / "KestrunFree" / "telemetry.json") << R"({"enabled": false})";
  }

 private:
  test::TempDir dir_;
  // Empty when the variable was not set before.
  std::optional<std::string> old_;
};

TEST(StartTelemetry, ReportsBootAndHandsTheWindowsEventsToTheClient) {
  // Comes first so that the preference file of whoever runs the tests cannot decide the result.
  PreferenceHome home;
  test::TelemetryCapture service;
  const auto reporter = start_telemetry();
  reporter->report_event("workflow_success", {{"output", "otio"}});
  reporter->track_step("audio_loaded");

  EXPECT_EQ(telemetry::current_product(), "kestrun-free");
  // Each event travels on a thread of its own, so they may arrive in any order.
  const auto events = service.events();
  // Three events from two calls: start_telemetry sends "boot" by itself.
  ASSERT_EQ(events.size(), 3U);
  for (const auto& event : events) EXPECT_EQ(event["product"], "kestrun-free");
  const auto boot = service.events_named("boot");
  ASSERT_EQ(boot.size(), 1U);
  EXPECT_FALSE(boot[0].contains("meta"));
  const auto success = service.events_named("workflow_success");
  ASSERT_EQ(success.size(), 1U);
  EXPECT_EQ(success[0]["meta"]["output"], "otio");
  // track_step has no event name of its own; the step arrives as the meta of a "ui_step" event.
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
  EXPECT_TRUE(service.events().empty());
  // The switch is global to the process, so it is turned on again for the tests that follow.
  telemetry::init(telemetry::kProductFree, true);
}

}  // namespace
}  // namespace kestrun
