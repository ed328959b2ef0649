// The telemetry client's rules that need no server: version comparison, trace
// cleaning, the preference file, the platform tag and device id, the payload,
// the service settings, the latest-version answer, the logging handler's
// filter and rate limit, and the usage steps.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <map>
#include <thread>
#include <vector>

#include <spdlog/spdlog.h>

#include "app/core/errors.h"
#include "app/core/private_paths.h"
#include "app/core/text_format.h"
#include "app/telemetry/crash_hooks.h"
#include "app/telemetry/logging_handler.h"
#include "app/telemetry/telemetry.h"
#include "app/telemetry/telemetry_detail.h"
#include "app/telemetry/usage_steps.h"
#include "support/test_support.h"

namespace kestrun::telemetry {
namespace {

namespace fs = std::filesystem;

// The comparison works on lists of digit strings, one for each dotted part. For "1.1" against
// "1.0.37" the first parts are equal and the second, 1 against 0, decides, so the third is not
// needed.
TEST(TelemetryVersion, ComparesPartByPartByLeadingDigits) {
  struct Case {
    const char* latest;
    const char* current;
    bool newer;
  };
  const Case cases[] = {
      {"1.0.37-test", "1.0.37", false},  // "37-test" reads as 37: the same version
      {"1.0.38", "1.0.37", true},
      {"1.1", "1.0.37", true},
      {"1.0.37.1", "1.0.37", true},  // a longer list with the same start is newer
      {"v2.0", "1.0.37", false},     // "v2" does not start with a digit: 0.0
      {"1.0.37", "1.0.37", false},
      {"1.0.36", "1.0.37", false},
      {"1.0.100", "1.0.99", true},                                           // numbers, not text
      {"1.0.037", "1.0.37", false},                                          // leading zeros do not count
      {"1.0.99999999999999999999999", "1.0.99999999999999999999998", true},  // beyond 64 bits
      {"2", "1.99", true},
      {"", "1.0.37", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detail::is_newer_version(c.latest, c.current), c.newer) << c.latest << " vs " << c.current;
  }
  // A part without a leading digit becomes "0" and is not dropped, so the parts after it keep
  // their positions: "1..x3" still has three. The parts stay text, which is how a number too long
  // for 64 bits can be held.
  EXPECT_EQ(detail::parse_version("v2.0").parts, (std::vector<std::string>{"0", "0"}));
  EXPECT_EQ(detail::parse_version("1.0.37-test").parts, (std::vector<std::string>{"1", "0", "37"}));
  EXPECT_EQ(detail::parse_version("1..x3").parts, (std::vector<std::string>{"1", "0", "0"}));
}

TEST(TelemetryStack, ReplacesHomeFoldersInAnyCaseAndCutsAt6000) {
  // The input is the map's key, so each input must differ, and the cases run in sorted order, not
  // as listed. The "/srv/home/x" case shows that a match may begin in the middle of a path.
  const std::map<std::string, std::string> cases = {
      {"at /Users/me/Music/a.wav", "at <user>/Music/a.wav"},
      {"/home/alice/x.py line 3", "<user>/x.py line 3"},
      {"C:\\Users\\me\\x.txt", "<user>\\x.txt"},
      {"/private/var/folders/xy/abc123/T/file.wav", "<user>/T/file.wav"},
      {"/USERS/Me/a and /HOME/bob/b and c:\\users\\Eve\\c", "<user>/a and <user>/b and <user>\\c"},
      {"/Private/Var/Folders/xy/abc/T", "<user>/T"},
      {"/home/ann bob", "<user> bob"},                                   // a component ends at white space
      {"/home/ and /home//x", "/home/ and /home//x"},                    // an empty component is no match
      {"/private/var/folders/xy only", "/private/var/folders/xy only"},  // one component short
      {"/home/ünï/ok", "<user>/ok"},
      {"/srv/home/x", "/srv<user>"},
      {"", ""},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(detail::sanitize_stack(input), expected) << input;

  // The cut counts characters after the replacement, never splitting one.
  const std::string long_trace = "/home/someone/" + std::string(5990, 'x') + "é" + std::string(100, 'y');
  // "/home/someone/" shrinks to the 7 characters "<user>/", so with 5990 x's the é is character
  // 5998 and two y's fill the text up to 6000. A cut made before the replacement would end among
  // the x's, since 14 + 5990 is already 6004, and the é would be lost.
  const std::string cleaned = detail::sanitize_stack(long_trace);
  // The length is counted in characters, not bytes: the é takes two bytes in UTF-8, so size()
  // would give one more.
  EXPECT_EQ(utf8_length(cleaned), detail::kStackLimit);
  EXPECT_EQ(cleaned.substr(0, 7), "<user>/");
  EXPECT_NE(cleaned.find("é"), std::string::npos);
}

TEST(TelemetryPreferences, EnabledIsTheTruthValueOfTheMember) {
  test::TempDir dir;
  struct Case {
    const char* name;
    const char* content;  // nullptr: no file
    bool enabled;
  };
  // The rule has two sides. A member that is present and false, null, zero or empty, or is one of
  // the listed words, turns telemetry off; a missing member, a broken file or no file at all
  // leaves it on.
  const Case cases[] = {
      {"false", R"({"enabled": false})", false},
      {"null", R"({"enabled": null})", false},
      {"zero", R"({"enabled": 0})", false},
      {"zero real", R"({"enabled": 0.0})", false},
      {"empty text", R"({"enabled": ""})", false},
      {"empty list", R"({"enabled": []})", false},
      {"empty object", R"({"enabled": {}})", false},
      // A user who wrote one of these words meant it.
      {"false in quotes", R"({"enabled": "false"})", false},
      {"no in quotes", R"({"enabled": "no"})", false},
      {"off in quotes", R"({"enabled": "off"})", false},
      {"zero in quotes", R"({"enabled": "0"})", false},
      {"OFF with blanks", R"({"enabled": " OFF "})", false},
      {"No capitalised", R"({"enabled": "No"})", false},
      {"true in quotes", R"({"enabled": "true"})", true},
      {"yes in quotes", R"({"enabled": "yes"})", true},
      {"offline", R"({"enabled": "offline"})", true},
      {"zero point zero in quotes", R"({"enabled": "0.0"})", true},
      {"true", R"({"enabled": true})", true},
      {"one", R"({"enabled": 1})", true},
      {"list", R"({"enabled": [0]})", true},
      {"member missing", R"({"other": false})", true},
      {"not an object", R"([false])", true},
      {"not JSON", "enabled = false", true},
      {"empty file", "", true},
      {"missing file", nullptr, true},
  };
  for (const auto& c : cases) {
    // The case name is also the file name, so names must be unique. The "missing file" case
    // depends on no other case having written a file of that name.
    const fs::path file = dir.path() / (std::string(c.name) + ".json");
    // An empty string still creates a file, while nullptr creates none. The temporary stream is
    // destroyed at the end of the statement, which flushes and closes the file before it is read.
    if (c.content) std::ofstream(file) << c.content;
    EXPECT_EQ(detail::read_enabled_flag(file), c.enabled) << c.name;
  }
  EXPECT_TRUE(detail::read_enabled_flag(dir.path()));  // a folder cannot be read as the file
}

// Only a regular file is read, and without waiting: a FIFO that no one
// writes to, or a device, at the preference path leaves telemetry on, at once.
TEST(TelemetryPreferences, AnythingButASmallRegularFileIsNotRead) {
  test::TempDir dir;
  struct Case {
    const char* name;
    // A function makes each path when its case runs. The std::function type is needed because each
    // lambda has a type of its own, and some capture the folder while the device case captures
    // nothing.
    std::function<fs::path()> make;
  };
  const Case cases[] = {
      {"FIFO",
       [&] {
         // A plain blocking open of a FIFO for reading waits until a writer appears, so a reader
         // that did that would hang the test here instead of failing an expectation.
         const fs::path fifo = dir.path() / "fifo.json";
         EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
         return fifo;
       }},
      {"link to a FIFO",
       [&] {
         // The link has to be judged by what it points to. A check of the link itself would not
         // show that a FIFO lies behind it.
         const fs::path fifo = dir.path() / "other fifo";
         EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
         fs::create_symlink(fifo, dir.path() / "link.json");
         return dir.path() / "link.json";
       }},
      {"endless device", [] { return fs::path("/dev/zero"); }},
      {"too large",
       [&] {
         const fs::path large = dir.path() / "large.json";
         // The text is valid JSON that says false, so the expected true can come only from the
         // file being refused for its size, not from its content.
         std::ofstream(large) << R"({"enabled": false, "padding": ")" << std::string(70000, ' ') << "\"}";
         return large;
       }},
  };
  for (const Case& c : cases) EXPECT_TRUE(detail::read_enabled_flag(c.make())) << c.name;
  // A regular file through a link is read.
  std::ofstream(dir.path() / "off.json") << R"({"enabled": false})";
  // This is the counterpart to the link to a FIFO: the target says false, and getting false back
  // proves that the link was followed and the content read.
  fs::create_symlink(dir.path() / "off.json", dir.path() / "off link.json");
  EXPECT_FALSE(detail::read_enabled_flag(dir.path() / "off link.json"));
}

TEST(TelemetryPreferences, FileLiesInThePerUserFolderOfEachSystem) {
  const fs::path home = "/home/u";
  // The inner lambda copies the map, because the parameter is gone once this helper has returned
  // while the lookup is still to be called.
  const auto env = [](std::map<std::string, std::string> values) -> EnvLookup {
    return [values](const std::string& name) -> std::optional<std::string> {
      const auto it = values.find(name);
      return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
  };
  using detail::preference_file;
  // The product decides the folder name: "kestrun-free" gives KestrunFree, while "kestrun" and
  // "kestrun-pro" both give Kestrun.
  EXPECT_EQ(preference_file(Platform::Windows, "kestrun-free", env({{"APPDATA", "C:/AppData"}}), home),
            fs::path("C:/AppData/KestrunFree/telemetry.json"));
  // Without APPDATA the folder goes directly under the home folder, with no AppData part in
  // between.
  EXPECT_EQ(preference_file(Platform::Windows, "kestrun", env({}), home), home / "Kestrun/telemetry.json");
  // XDG_CONFIG_HOME is set here on purpose: on macOS it must have no effect on the path.
  EXPECT_EQ(preference_file(Platform::MacOS, "kestrun-free", env({{"XDG_CONFIG_HOME", "/x"}}), home),
            home / "Library/Application Support/KestrunFree/telemetry.json");
  EXPECT_EQ(preference_file(Platform::Linux, "kestrun-free", env({{"XDG_CONFIG_HOME", "/cfg"}}), home),
            fs::path("/cfg/KestrunFree/telemetry.json"));
  EXPECT_EQ(preference_file(Platform::Linux, "kestrun-free", env({}), home),
            home / ".config/KestrunFree/telemetry.json");
  // A relative or empty XDG_CONFIG_HOME is ignored, as the XDG rules say.
  EXPECT_EQ(preference_file(Platform::Linux, "kestrun-pro", env({{"XDG_CONFIG_HOME", "cfg"}}), home),
            home / ".config/Kestrun/telemetry.json");
  EXPECT_EQ(preference_file(Platform::Linux, "kestrun-free", env({{"XDG_CONFIG_HOME", ""}}), home),
            home / ".config/KestrunFree/telemetry.json");
}

TEST(TelemetryIdentity, PlatformTagAndDeviceId) {
  struct Case {
    const char* system;
    const char* release;
    const char* machine;
    const char* tag;
  };
  // The tag joins the system, the leading number of the release and the machine with dashes. A
  // missing release or machine takes its dash with it, so ".1" leaves no gap, but a missing system
  // becomes "?". In the last case the name has 28 characters, so a limit of 32 leaves room for the
  // dash and "123" and nothing of the machine.
  const Case cases[] = {
      {"Linux", "6.1.0-18-amd64", "x86_64", "Linux-6-x86_64"},
      {"Darwin", "23.4.0", "arm64", "macOS-23-arm64"},
      {"Windows", "10", "AMD64", "Windows-10-AMD64"},
      {"", "5.4", "", "?-5"},
      {"Linux", "", "aarch64", "Linux-aarch64"},
      {"Linux", ".1", "x86_64", "Linux-x86_64"},
      {"VeryLongSystemNameForTesting", "12345.6", "x86_64", "VeryLongSystemNameForTesting-123"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detail::platform_tag(c.system, c.release, c.machine), c.tag) << c.system << " " << c.release;
  }
  const std::string here = detail::platform_tag();
  // The form without arguments describes the machine that runs the test, so this expectation holds
  // on Linux only.
  EXPECT_TRUE(here.starts_with("Linux-")) << here;
  EXPECT_LE(here.size(), 32U);

  // SHA-256 of the host name's bytes, first 24 hex digits; bytes that are not
  // UTF-8 are left out.
  EXPECT_EQ(detail::device_id("kestrun-host"), "ae58259eb86fce58d706be86");
  // The literal is split in two because a hex escape takes every hex digit that follows it:
  // written in one piece, "\xffb" would be a single escape and the "b" would be lost.
  EXPECT_EQ(detail::device_id("a\xff"
                              "b"),
            "fb8e20fc2e4c3f248c60c39b");
  EXPECT_FALSE(detail::host_name().empty());
}

TEST(TelemetryPayload, MembersInOrderAndMetaOnlyWhenNotEmpty) {
  const detail::EventSource source{"0123456789abcdef01234567", "kestrun-free", "1.0.37", "Linux-6-x86_64"};
  const auto with_meta = detail::event_payload(source, "ui_step", {{"step", "audio_loaded"}});
  // Comparing the dumped text checks the order of the members too, as ordered_json writes them in
  // the order they were added.
  EXPECT_EQ(with_meta.dump(),
            R"({"device_id":"0123456789abcdef01234567","product":"kestrun-free","version":"1.0.37",)"
            R"("platform":"Linux-6-x86_64","event":"ui_step","meta":{"step":"audio_loaded"}})");
  const auto boot = detail::event_payload(source, "boot", nlohmann::ordered_json::object());
  EXPECT_FALSE(boot.contains("meta"));
  // The five members are device_id, product, version, platform and event. An empty meta object is
  // left out altogether, not sent as {}.
  EXPECT_EQ(boot.size(), 5U);

  ServiceSettings service;
  service.origin = "https://telemetry.example";
  service.ca_bundle = "/opt/kestrun/certs/ca-bundle.pem";
  const HttpRequest request = detail::event_request(service, boot);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.url, "https://telemetry.example/event");
  EXPECT_EQ(request.headers,
            (std::vector<std::string>{"Content-Type: application/json", "User-Agent: Kestrun/1.0.37"}));
  EXPECT_EQ(request.timeout, std::chrono::seconds(4));
  EXPECT_EQ(request.ca_bundle, service.ca_bundle);
  // The body is parsed back before comparing, so this holds whatever white space the serialiser
  // uses.
  EXPECT_EQ(nlohmann::ordered_json::parse(request.body), boot);
}

TEST(TelemetryService, OriginIsHttpsOnlyAndSettingsComeFromTheEnvironment) {
  // Blanks around the text and a trailing slash are dropped, and the scheme is matched in any case
  // and written in lower case, while the host keeps its spelling. An inner blank, a query, a
  // missing host or another scheme gives no origin.
  const std::map<std::string, std::optional<std::string>> origins = {
      {"https://t.example", "https://t.example"},
      {" https://t.example:8443/ ", "https://t.example:8443"},
      {"HTTPS://T.example", "https://T.example"},
      {"http://t.example", std::nullopt},
      {"https://", std::nullopt},
      {"https://t.example/a b", std::nullopt},
      {"https://t.example/?x", std::nullopt},
      {"ftp://t.example", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : origins) EXPECT_EQ(detail::https_origin(text), expected) << text;

  std::map<std::string, std::string> values;
  // The lookup holds a reference to the map, so each new assignment to values below changes what
  // the next read_service_settings call sees.
  const EnvLookup env = [&values](const std::string& name) -> std::optional<std::string> {
    const auto it = values.find(name);
    return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  // The build's defaults: no service, the bundle beside the program.
  ServiceSettings service = read_service_settings(env, "/opt/kestrun");
  EXPECT_EQ(service.origin, "");
  EXPECT_EQ(service.refused_origin, "");
  EXPECT_EQ(service.download_page, "");
  EXPECT_EQ(service.ca_bundle, fs::path("/opt/kestrun/certs/ca-bundle.pem"));

  values = {{"KESTRUN_TELEMETRY_ORIGIN", "https://t.example/"},
            {"KESTRUN_DOWNLOAD_PAGE", "https://t.example/download"},
            {"KESTRUN_CA_BUNDLE", "/etc/test-ca.pem"}};
  service = read_service_settings(env, "/opt/kestrun");
  // The configured origin ends in a slash and the endpoint still has a single one, because the
  // slash is dropped before the path is added.
  EXPECT_EQ(service.event_endpoint(), "https://t.example/event");
  EXPECT_EQ(service.latest_endpoint(), "https://t.example/latest-version");
  EXPECT_EQ(service.download_page, "https://t.example/download");
  EXPECT_EQ(service.ca_bundle, fs::path("/etc/test-ca.pem"));

  // Assigning the map replaces all of it, so the download page and the bundle of the previous step
  // are no longer set.
  values = {{"KESTRUN_TELEMETRY_ORIGIN", "http://t.example"}};
  service = read_service_settings(env, "/opt/kestrun");
  // A refused origin leaves the usable one empty, the same state as having no service, and the
  // rejected text is kept in a separate field.
  EXPECT_EQ(service.origin, "");
  EXPECT_EQ(service.refused_origin, "http://t.example");
}

TEST(TelemetryService, WithoutAnOriginNothingIsSentAndNoVersionIsFound) {
  // The counter is atomic because the transport may be called from a thread other than the test's.
  std::atomic<int> exchanges{0};
  // The fake transport would answer with a version newer than any in these tests, so an empty
  // result below cannot be the answer of a service that had nothing new.
  detail::set_transport([&exchanges](const HttpRequest&) {
    ++exchanges;
    return HttpResponse{200, R"({"version": "9.9"})"};
  });
  detail::set_service_settings({});
  init(kProductFree, true, false);
  report_event("boot");
  EXPECT_EQ(check_latest_version(), std::nullopt);
  EXPECT_EQ(run_update_check(), std::nullopt);
  // The wait comes before the count is read; without it an event still on its way could be missed
  // and the test would pass too early.
  EXPECT_TRUE(wait_for_pending_events(std::chrono::seconds(1)));
  EXPECT_EQ(exchanges, 0);
  // The transport refers to the local counter, so it has to be removed before the test returns, or
  // a later test's request would use a dead variable.
  detail::set_transport({});
}

TEST(TelemetryUpdate, AnswerGivesTheResultOrNothing) {
  const std::string page = "https://kestrun.example/download";
  const auto read = [&](std::string_view body) {
    return detail::read_latest_version_answer(body, "1.0.37", page);
  };

  auto result = read(R"({"version": "1.0.38", "url": "https://x.example/get", "notes": "Faster."})");
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->is_newer);
  EXPECT_EQ(result->latest, "1.0.38");
  EXPECT_EQ(result->url, "https://x.example/get");
  EXPECT_EQ(result->notes, "Faster.");

  // An answer that is not newer is still a result, with is_newer false. An empty optional is kept
  // for answers that cannot be used.
  result = read(R"({"version": "1.0.37-test"})");
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->is_newer);
  EXPECT_EQ(result->url, page);  // no url: the download page
  EXPECT_EQ(result->notes, std::nullopt);

  // An empty url counts as a missing one, so the caller gets the download page and not an empty
  // link.
  result = read(R"({"version": "1.1", "url": ""})");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->url, page);

  // The list mixes valid JSON of the wrong shape (no version, an empty, null or numeric one, an
  // array) with text that does not parse: a bare version, nothing at all, an unclosed object and a
  // byte that is not UTF-8. Each must give an empty result and not an exception.
  for (const char* nothing : {"{}", R"({"version": ""})", R"({"version": null})", R"({"version": 2})",
                              R"(["1.0.38"])", "1.0.38", "", "{\"version\": \"1.0.38\"", "\"\xff\""}) {
    EXPECT_EQ(read(nothing), std::nullopt) << nothing;
  }
  EXPECT_EQ(detail::percent_encode("kestrun-free"), "kestrun-free");
  // The encoding goes byte by byte, so é, two bytes in UTF-8, becomes two escapes, %C3%A9.
  EXPECT_EQ(detail::percent_encode("a b/c&d=é"), "a%20b%2Fc%26d%3D%C3%A9");
}

// The logging handler on a logger of its own, with a clock the test moves.
class LoggingHandlerTest : public ::testing::Test {
 protected:
  struct Forwarded {
    std::string event;
    nlohmann::ordered_json meta;
  };

  void SetUp() override {
    handler_ = std::make_shared<TelemetryLoggingHandler>(
        [this](std::string_view event, const nlohmann::ordered_json& meta) {
          // The event arrives as a view, so its text is copied to stay valid after the callback
          // returns.
          forwarded_.push_back({std::string(event), meta});
        },
        [this] { return now_; });
  }

  // Each call builds a new logger around the same handler, so whatever carries over between
  // records, such as the rate window, has to live in the handler.
  void log(const std::string& logger_name, spdlog::level::level_enum level, const std::string& text) {
    spdlog::logger logger(logger_name, handler_);
    // The logger lets every level through, which leaves the handler as the one that drops warnings
    // and lower records.
    logger.set_level(spdlog::level::trace);
    logger.log(level, text);
  }

  // The clock starts at zero and stands still until a test moves it, so the timing cases need no
  // sleeping and give the same result on each run.
  std::chrono::steady_clock::time_point now_{};
  std::shared_ptr<TelemetryLoggingHandler> handler_;
  std::vector<Forwarded> forwarded_;
};

TEST_F(LoggingHandlerTest, ForwardsErrorsOfTheProgramsOwnLoggers) {
  // Names that begin with "app" pass in any case, while "root", "kestrun" and the empty name pass
  // only as whole names: "kestrun.ui" is refused. "my app" shows that "app" must stand at the
  // start.
  const std::map<std::string, bool> names = {
      {"app", true},      {"app.telemetry", true}, {"App.UI", true},  {"APPLICATION", true},
      {"", true},         {"root", true},          {"kestrun", true}, {"Kestrun", true},
      {"urllib3", false}, {"kestrun.ui", false},   {"my app", false},
  };
  for (const auto& [name, forwarded] : names) {
    // Clearing the list does not clear the handler's rate window. Eight names here are forwarded
    // at the same instant, and the critical record below is the ninth, still under the limit of
    // 15.
    forwarded_.clear();
    log(name, spdlog::level::err, "failed");
    EXPECT_EQ(forwarded_.size(), forwarded ? 1U : 0U) << '"' << name << '"';
  }
  forwarded_.clear();
  log("app", spdlog::level::warn, "only a warning");
  log("app", spdlog::level::info, "news");
  EXPECT_TRUE(forwarded_.empty());

  // The name has 3 + 67 = 70 characters and is cut to 64, which leaves 61 x's; the message is cut
  // from 600 to 500.
  log("app" + std::string(67, 'x'), spdlog::level::critical, std::string(600, 'm'));
  ASSERT_EQ(forwarded_.size(), 1U);
  EXPECT_EQ(forwarded_[0].event, "workflow_fail");
  // The whole text is compared, which also shows that a record written outside a catch block has
  // no stack member.
  EXPECT_EQ(forwarded_[0].meta.dump(), nlohmann::ordered_json({{"logger", "app" + std::string(61, 'x')},
                                                               {"level", "CRITICAL"},
                                                               {"message", std::string(500, 'm')}})
                                           .dump());
}

TEST_F(LoggingHandlerTest, ARecordWrittenWhileHandlingAFailureCarriesItsCleanedTrace) {
  try {
    throw KestrunError(ErrorKind::invalid_value, "no stream in /home/alice/clip.mov");
  } catch (const std::exception&) {
    // The record has to be written inside the catch block, since that is where the failure is
    // still the current exception and the handler can find it.
    log("app.media", spdlog::level::err, "probe failed");
  }
  ASSERT_EQ(forwarded_.size(), 1U);
  const auto& meta = forwarded_[0].meta;
  EXPECT_EQ(meta["level"], "ERROR");
  EXPECT_EQ(meta["message"], "probe failed");
  const std::string stack = meta["stack"];
  EXPECT_NE(stack.find("InvalidValueError: no stream in <user>/clip.mov"), std::string::npos) << stack;
  // The trace names the source file of the throw, so this expectation changes if the test moves to
  // another file.
  EXPECT_NE(stack.find("telemetry_rules_test.cpp"), std::string::npos) << stack;
}

// The folders of the run's songs and clips and the home folder leave neither
// in the message nor in the trace.
TEST_F(LoggingHandlerTest, ForwardedRecordsNameNoneOfTheUsersFolders) {
  // The hidden folders belong to the process and not to the fixture, so entries left by an earlier
  // test have to go first.
  forget_hidden_folders();
  hide_folders_of({"/media/card/Matrimonio Rossi/song.mp3", "/home/anna/Sposi/a.mp4"});
  try {
    throw KestrunError(ErrorKind::invalid_value, "no stream in /home/anna/Sposi/a.mp4");
  } catch (const std::exception&) {
    // The second path lies in a hidden folder that is itself below a home folder, and it must
    // become <folder>. Had the home rule been applied first, the text would read
    // <user>/Sposi/a.mp4 and the folder's name would remain. The third path is in no hidden
    // folder, so it gets <user>.
    log("app.media", spdlog::level::err,
        "cannot decode \"/media/card/Matrimonio Rossi/song.mp3\" nor /home/anna/Sposi/a.mp4 (/home/anna/x)");
  }
  // The list is cleared before the assertions, because a failing ASSERT returns at once and would
  // leave the folders hidden for later tests.
  forget_hidden_folders();
  ASSERT_EQ(forwarded_.size(), 1U);
  const auto& meta = forwarded_[0].meta;
  EXPECT_EQ(meta["message"], "cannot decode \"<folder>/song.mp3\" nor <folder>/a.mp4 (<user>/x)");
  const std::string stack = meta["stack"];
  EXPECT_NE(stack.find("InvalidValueError: no stream in <folder>/a.mp4"), std::string::npos) << stack;
  // The search runs over the whole dumped object, so a name left in any member would be found, not
  // just one in the message or the stack.
  for (const char* name : {"Matrimonio", "Rossi", "Sposi", "anna"}) {
    EXPECT_EQ(meta.dump().find(name), std::string::npos) << name;
  }
}

TEST_F(LoggingHandlerTest, AtMost15RecordsWithinAnySixtySeconds) {
  // Record i is written at second i, so the 15 forwarded ones have the times 0 to 14 s, and the
  // clock stands at 16 s after the loop.
  for (int i = 0; i < 16; ++i) {
    log("app", spdlog::level::err, "error " + std::to_string(i));
    now_ += std::chrono::seconds(1);
  }
  ASSERT_EQ(forwarded_.size(), 15U);  // the 16th, at 15 s, is not forwarded
  EXPECT_EQ(forwarded_.back().meta["message"], "error 14");

  // The first send time (0 s) leaves the window at 60 s exactly, the second at 61 s.
  now_ = std::chrono::steady_clock::time_point{} + std::chrono::milliseconds(59999);
  // Refused records must not count either. If this one and "error 15" took places, the window at
  // 60 s would hold 14 + 2 records and "resumed" would be refused.
  log("app", spdlog::level::err, "still limited");
  EXPECT_EQ(forwarded_.size(), 15U);
  now_ = std::chrono::steady_clock::time_point{} + std::chrono::seconds(60);
  log("app", spdlog::level::err, "resumed");
  // At 60 s the window holds the records of 1 to 14 s and "resumed", 15 in all, so a second record
  // at the same instant finds it full.
  log("app", spdlog::level::err, "limited again");
  ASSERT_EQ(forwarded_.size(), 16U);
  EXPECT_EQ(forwarded_.back().meta["message"], "resumed");
  // Records refused by the name filter do not use up the window.
  now_ += std::chrono::seconds(1);
  // At 61 s the record of 1 s has left and exactly one place is free. Had the refused logger taken
  // it, "one more" would not get through.
  log("urllib3", spdlog::level::err, "ignored");
  log("app", spdlog::level::err, "one more");
  EXPECT_EQ(forwarded_.back().meta["message"], "one more");
}

TEST_F(LoggingHandlerTest, ConcurrentLoggersShareOneWindow) {
  std::mutex forwarded_mutex;
  int count = 0;
  // This handler's clock never moves, so no place becomes free: of the 4 × 20 = 80 records exactly
  // 15 pass, however the threads interleave.
  auto shared = std::make_shared<TelemetryLoggingHandler>(
      [&](std::string_view, const nlohmann::ordered_json&) {
        std::lock_guard lock(forwarded_mutex);
        ++count;
      },
      [] { return std::chrono::steady_clock::time_point{}; });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&shared] {
      // Each thread has a logger of its own and they share just the handler, so the limit has to
      // hold across loggers.
      spdlog::logger logger("app.worker", shared);
      for (int i = 0; i < 20; ++i) logger.error("failure {}", i);
    });
  }
  for (auto& thread : threads) thread.join();
  // The count can be read without the lock because every thread has been joined.
  EXPECT_EQ(count, 15);
}

TEST(TelemetryInit, AttachesOneLoggingHandlerPerProcess) {
  const auto count_handlers = [] {
    int handlers = 0;
    for (const auto& sink : spdlog::default_logger()->sinks()) {
      // The cast gives null for sinks of other kinds, so the comparison adds 1 for each telemetry
      // handler and 0 for the rest.
      handlers += std::dynamic_pointer_cast<TelemetryLoggingHandler>(sink) != nullptr;
    }
    return handlers;
  };
  // Repeated calls change the enabled state but add no second sink. With two handlers attached,
  // each error would be forwarded twice.
  init(kProductFree, true, false);
  init(kProductFree, false, false);
  EXPECT_EQ(count_handlers(), 1);
  EXPECT_EQ(current_product(), "kestrun-free");
  EXPECT_FALSE(is_enabled());
  init(kProductFree, true, false);
  EXPECT_TRUE(is_enabled());
}

TEST(TelemetrySteps, EachStepIsReportedOncePerRun) {
  std::mutex mutex;
  std::vector<std::string> reported;
  UsageSteps steps([&](std::string_view event, const nlohmann::ordered_json& meta) {
    std::lock_guard lock(mutex);
    EXPECT_EQ(event, "ui_step");
    reported.push_back(meta["step"]);
  });
  steps.track_step("audio_loaded");
  steps.track_step("audio_loaded");  // a second song dropped in the same run
  std::vector<std::thread> threads;
  // Four threads report the same step at once. Checking whether it is new and marking it must be
  // one atomic action, or two threads could both find it new and report it twice.
  for (int t = 0; t < 4; ++t) threads.emplace_back([&steps] { steps.track_step("export_click"); });
  for (auto& thread : threads) thread.join();
  // The order is fixed although threads are used, because "audio_loaded" was reported before the
  // first of them started.
  EXPECT_EQ(reported, (std::vector<std::string>{"audio_loaded", "export_click"}));
  EXPECT_EQ(steps.tracked_steps(), (std::set<std::string>{"audio_loaded", "export_click"}));

  UsageSteps failing(
      [](std::string_view, const nlohmann::ordered_json&) { throw std::runtime_error("offline"); });
  // The reporter's exception stays inside track_step, so a failed report does not disturb the
  // caller. The step still counts as tracked.
  EXPECT_NO_THROW(failing.track_step("clips_loaded"));
  EXPECT_EQ(failing.tracked_steps(), (std::set<std::string>{"clips_loaded"}));
}

TEST(TelemetryCrash, MetaNamesTheFailureAndItsOrigin) {
  const FailureText failure{"InvalidValueError", std::string(600, 'v'),
                            "InvalidValueError: v\n  at /Users/ann/a.cpp:3 in f"};
  const auto meta = detail::crash_meta(failure, kBackgroundThreadContext);
  EXPECT_EQ(meta.dump(), nlohmann::ordered_json({{"message", std::string(500, 'v')},
                                                 {"exc_type", "InvalidValueError"},
                                                 {"stack", "InvalidValueError: v\n  at <user>/a.cpp:3 in f"},
                                                 {"context", "background_thread"}})
                             .dump());
  // Without a context the member is missing, not null, which is how a crash that ends the program
  // differs from one in a background thread.
  EXPECT_FALSE(detail::crash_meta(failure, std::nullopt).contains("context"));

  // Its trace leaves out the folders of the run's songs and clips too.
  forget_hidden_folders();
  hide_folders_of({"/media/card/Matrimonio Rossi/song.mp3"});
  const FailureText named{"OSError", "m",
                          "OSError: cannot read /media/card/Matrimonio Rossi/song.mp3 in /Users/ann/x"};
  // One text can need both rules: the hidden folder becomes <folder> and the home folder after it
  // <user>.
  EXPECT_EQ(detail::crash_meta(named, std::nullopt)["stack"],
            "OSError: cannot read <folder>/song.mp3 in <user>/x");
  // And so does its message.
  const FailureText in_message{"OSError", "cannot read /media/card/Matrimonio Rossi/song.mp3 in /home/ann/x",
                               "OSError"};
  EXPECT_EQ(detail::crash_meta(in_message, std::nullopt)["message"],
            "cannot read <folder>/song.mp3 in <user>/x");
  forget_hidden_folders();

  // A thrown value that is not a std::exception still has a kind and a message.
  const FailureText odd = describe_exception(std::make_exception_ptr(42));
  // The kind comes from the type of the thrown value, but an int carries no text of its own, so
  // the message is a fixed one.
  EXPECT_EQ(odd.kind, "int");
  EXPECT_EQ(odd.message, "unknown failure");
  // A null pointer holds no exception and must not be passed to std::rethrow_exception, so it has
  // to be handled apart and gets a general kind.
  const FailureText none = describe_exception(nullptr);
  EXPECT_EQ(none.kind, "Exception");
}

}  // namespace
}  // namespace kestrun::telemetry
