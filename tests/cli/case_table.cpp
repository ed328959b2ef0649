/*
 * Runs one table case from start to end and compares the result with what the case expects. The
 * case's setup adds files to a fresh folder, a snapshot records them, the program runs as a child
 * process, and a second snapshot shows what changed. The first snapshot has to follow the setup,
 * so that files made there count as the user's. Song and clip are generated once per process and
 * copied into each folder, which keeps one case's changes away from the next.
 */
#include "cli/case_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kestrun::test {

namespace fs = std::filesystem;

namespace {

struct FileState {
  std::string bytes;
  fs::perms perms;
};

// Every regular file below `root` with its bytes and permissions.
std::map<std::string, FileState> snapshot(const fs::path& root) {
  std::map<std::string, FileState> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // Both this test and status() follow symbolic links, so a link to a file is recorded under its
    // own name with the target's bytes.
    if (!entry.is_regular_file()) continue;
    files[entry.path().string()] = {read_bytes(entry.path()), entry.status().permissions()};
  }
  return files;
}

// Whether a timeline file holds a clip on a video track.
bool has_picture(const std::string& otio_bytes) {
  // With false as the third argument, malformed JSON gives a discarded value instead of an
  // exception, and so counts as no picture.
  const auto timeline = nlohmann::json::parse(otio_bytes, nullptr, false);
  if (timeline.is_discarded() || !timeline.contains("tracks")) return false;
  for (const auto& track : timeline["tracks"].value("children", nlohmann::json::array())) {
    if (track.value("kind", "") != "Video") continue;
    for (const auto& item : track.value("children", nlohmann::json::array())) {
      if (item.value("OTIO_SCHEMA", "").starts_with("Clip")) return true;
    }
  }
  return false;
}

// A run that says it succeeded and was given clips must have written a
// timeline with picture: music alone is a useless result.
void expect_no_useless_success(const std::vector<std::string>& args, int exit_code,
                               const std::map<std::string, FileState>& before,
                               const std::map<std::string, FileState>& after) {
  if (exit_code != 0 || std::find(args.begin(), args.end(), "--clips") == args.end()) return;
  for (const auto& [path, state] : after) {
    if (!path.ends_with(".otio")) continue;
    const auto earlier = before.find(path);
    // A timeline with unchanged bytes from an earlier run is not judged as this run's result.
    if (earlier != before.end() && earlier->second.bytes == state.bytes) continue;
    EXPECT_TRUE(has_picture(state.bytes)) << path << ": a timeline without picture, reported as success";
  }
}

// The song and the clip every folder starts with, made once per process.
const TempDir& shared_media() {
  static TempDir* media = [] {
    auto* dir = new TempDir();
    make_clicks(dir->file("song.wav"), 4.0);
    make_video(dir->file("good.mp4"), "25", 4.0);
    return dir;
  }();
  return *media;
}

}  // namespace

UserFolder::UserFolder() {
  const TempDir& media = shared_media();
  fs::copy_file(media.file("song.wav"), dir_.file("song.wav"));
  fs::copy_file(media.file("good.mp4"), dir_.file("good.mp4"));
  fs::create_directories(dir_.path() / "out");
}

CliOutcome run_cli_env(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  // env takes the leading NAME=value words as settings and the first word without "=" as the
  // program, so the entries must precede the program path.
  std::vector<std::string> argv = {"/usr/bin/env"};
  argv.insert(argv.end(), env.begin(), env.end());
  argv.push_back(KESTRUN_CLI_PATH);
  argv.insert(argv.end(), args.begin(), args.end());
  CliOutcome run;
  run.out = test::run(argv, &run.exit_code, &run.err);
  return run;
}

void write_text(const fs::path& path, const std::string& text) {
  // The temporary stream closes at the end of the statement, so the bytes are written before a
  // later run reads the file.
  std::ofstream(path, std::ios::binary) << text;
}

void check_cli_case(const CliCase& c) {
  const UserFolder user;
  std::vector<std::string> args = c.setup(user);
  args.insert(args.begin(), "generate");
  const auto before = snapshot(user.path());
  std::vector<std::string> env = c.env;
  for (std::string& entry : env) {
    for (auto at = entry.find("{folder}"); at != std::string::npos; at = entry.find("{folder}", at)) {
      entry.replace(at, std::string_view("{folder}").size(), user.path().string());
    }
  }
  const CliOutcome run = run_cli_env(args, env);

  EXPECT_EQ(run.exit_code, c.exit_code) << run.out << run.err;
  const std::string& said = c.exit_code == 2 ? run.err : run.out;
  EXPECT_NE(said.find(c.message), std::string::npos) << said;
  if (c.exit_code == 2) {
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
  const auto after = snapshot(user.path());
  // Only files from the first snapshot are checked, so the run may add new ones. A missing file
  // ends the whole function, skipping the case's own checks.
  for (const auto& [path, state] : before) {
    const auto found = after.find(path);
    ASSERT_NE(found, after.end()) << path << " is gone";
    EXPECT_EQ(found->second.perms, state.perms) << path;
    const bool may_change = std::any_of(c.may_change.begin(), c.may_change.end(),
                                        [&](const std::string& name) { return path == user.file(name); });
    if (!may_change) {
      EXPECT_EQ(found->second.bytes, state.bytes) << path << " changed";
    }
  }
  expect_no_useless_success(args, run.exit_code, before, after);
  // An empty std::function tests false; calling it would throw.
  if (c.check) c.check(user);
  if (c.check_run) c.check_run(run);
}

std::string cli_case_name(const ::testing::TestParamInfo<CliCase>& info) { return info.param.name; }

}  // namespace kestrun::test
