/*
 * Checks where ff_tool looks for a tool, in which order, and that it answers with the bare name
 * when no candidate passes. Some tests build small folder trees under a temporary directory and
 * search them with the real executable check. Others put their own check into the ToolSearch,
 * either to refuse each candidate or to record it. The last test uses the default search on the
 * machine it runs on.
 */
#include "media/ff_tool.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "support/test_support.h"

namespace kestrun {
namespace {

namespace fs = std::filesystem;

void make_file(const fs::path& path, bool executable) {
  fs::create_directories(path.parent_path());
  // The stream is a temporary that closes at the end of this statement, so the content is written
  // before the permissions change.
  std::ofstream(path) << "#!/bin/sh\n";
  fs::permissions(path, executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
}

ToolSearch search_in(const test::TempDir& dir, const std::string& path_env) {
  ToolSearch search;
  search.platform = Platform::Linux;
  search.program_dir = dir.path() / "app";
  search.path_env = path_env;
  // The real check is used, so file permissions and file types count in the tests that keep it.
  search.is_executable_file = is_executable_regular_file;
  return search;
}

TEST(FfTool, PrefersTheResourcesFolderBesideTheProgram) {
  test::TempDir dir;
  make_file(dir.path() / "app" / "resources" / "ffprobe", true);
  make_file(dir.path() / "bin" / "ffprobe", true);
  EXPECT_EQ(ff_tool("ffprobe", search_in(dir, (dir.path() / "bin").string())),
            (dir.path() / "app" / "resources" / "ffprobe").string());
}

TEST(FfTool, SkipsACandidateWithoutExecutePermissionAndSearchesThePath) {
  test::TempDir dir;
  make_file(dir.path() / "app" / "resources" / "ffprobe", false);
  make_file(dir.path() / "bin1" / "ffprobe", false);
  make_file(dir.path() / "bin2" / "ffprobe", true);
  // The search is set to Linux, where a colon separates the folders of the path; the Windows case
  // below uses a semicolon.
  const std::string path_env = (dir.path() / "bin1").string() + ":" + (dir.path() / "bin2").string();
  EXPECT_EQ(ff_tool("ffprobe", search_in(dir, path_env)), (dir.path() / "bin2" / "ffprobe").string());
}

TEST(FfTool, AFolderWithTheToolsNameIsNotATool) {
  test::TempDir dir;
  fs::create_directories(dir.path() / "app" / "resources" / "ffmpeg");
  EXPECT_EQ(ff_tool("ffmpeg", search_in(dir, "")), "ffmpeg");
}

TEST(FfTool, FallsBackToTheBareName) {
  test::TempDir dir;
  ToolSearch search = search_in(dir, (dir.path() / "empty").string());
  // Refusing each candidate keeps fixed folders such as /usr/local/bin from supplying a real
  // ffplay.
  search.is_executable_file = [](const fs::path&) { return false; };
  EXPECT_EQ(ff_tool("ffplay", search), "ffplay");
}

// Records the order in which candidates are tried on a system that has none.
std::vector<std::string> tried_in_order(ToolSearch search, const std::string& name) {
  std::vector<std::string> tried;
  // Answering false each time drives the search through its whole list. The search was passed by
  // value, so the caller's own check stays as it was and the caller can go on changing its copy.
  search.is_executable_file = [&](const fs::path& p) {
    tried.push_back(p.generic_string());
    return false;
  };
  EXPECT_EQ(ff_tool(name, search), name);
  return tried;
}

TEST(FfTool, TriesEveryCandidateInOrder) {
  ToolSearch search;
  search.platform = Platform::Windows;
  search.package_dir = "/pkg";
  search.program_dir = "/prog";
  search.path_env = "/p1;/p2";
  // On the path, the .exe name is tried in all folders before the bare name is tried in the first,
  // so /p2/ffprobe.exe comes before /p1/ffprobe. In the package and resources folders the two
  // names follow each other directly.
  EXPECT_EQ(tried_in_order(search, "ffprobe"),
            (std::vector<std::string>{"/pkg/ffprobe.exe", "/pkg/ffprobe", "/prog/resources/ffprobe.exe",
                                      "/prog/resources/ffprobe", "/p1/ffprobe.exe", "/p2/ffprobe.exe",
                                      "/p1/ffprobe", "/p2/ffprobe", "/opt/homebrew/bin/ffprobe",
                                      "/usr/local/bin/ffprobe"}));

  search.platform = Platform::MacOS;
  search.package_dir.reset();
  search.path_env = "/usr/bin";
  // Without an .exe suffix both forms of the name are equal, so the resources and path candidates
  // appear twice.
  EXPECT_EQ(
      tried_in_order(search, "ffmpeg"),
      (std::vector<std::string>{"/prog/resources/ffmpeg", "/prog/resources/ffmpeg", "/usr/bin/ffmpeg",
                                "/usr/bin/ffmpeg", "/opt/homebrew/bin/ffmpeg", "/usr/local/bin/ffmpeg"}));
}

TEST(FfTool, FindsTheInstalledToolsOnThisSystem) {
  const std::string ffprobe = ff_tool("ffprobe");
  EXPECT_TRUE(is_executable_regular_file(ffprobe)) << ffprobe;
}

}  // namespace
}  // namespace kestrun
