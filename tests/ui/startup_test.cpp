// The per-user log folder chosen at start-up.

#include <map>
#include <optional>
#include <string>

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include "support/test_support.h"
#include "app/core/diagnostic_log.h"
#include "ui/startup.h"

namespace kestrun {
namespace {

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
      {"windows uses APPDATA", Platform::Windows, {{"APPDATA", "C:/Users/ana/AppData/Roaming"}},
       "C:/Users/ana/AppData/Roaming/KestrunFree"},
      {"windows without APPDATA stays relative", Platform::Windows, {}, "KestrunFree"},
      {"macos under Library/Logs", Platform::MacOS, {{"APPDATA", "/ignored"}},
       "/home/ana/Library/Logs/KestrunFree"},
      {"linux like macos", Platform::Linux, {}, "/home/ana/Library/Logs/KestrunFree"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(log_folder(c.platform, env_of(c.env), "/home/ana"), c.expected) << c.name;
  }
}

TEST(LogFolder, DiagnosticLogIsCreatedWithMissingParentsAndAppended) {
  test::TempDir dir;
  const auto folder = dir.path() / "Library" / "Logs" / "KestrunFree";
  start_diagnostic_log(folder);
  spdlog::info("first run");
  start_diagnostic_log(folder);
  spdlog::info("second run");
  spdlog::default_logger()->flush();

  std::ifstream file(folder / "kestrun.log");
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("kestrun INFO first run\n"), std::string::npos) << text;
  EXPECT_NE(text.find("kestrun INFO second run\n"), std::string::npos) << text;
  setup_diagnostic_log({std::nullopt, true});
}

}  // namespace
}  // namespace kestrun
