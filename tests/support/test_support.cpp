#include "support/test_support.h"

#include <stdlib.h>

#include <sstream>

#include <gtest/gtest.h>

#include "media/process.h"

namespace kestrun::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kestrun-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                               ec);
  std::filesystem::remove_all(path_, ec);
}

void ffmpeg(const std::vector<std::string>& args) {
  std::vector<std::string> command = {"ffmpeg", "-y", "-v", "error"};
  command.insert(command.end(), args.begin(), args.end());
  ProcessOptions options;
  options.capture_stderr = true;
  const auto result = run_process(command, options);
  ASSERT_EQ(result.exit_code, 0) << "ffmpeg failed: " << result.err;
}

void make_video(const std::string& path, const std::string& rate, double seconds,
                const std::vector<std::string>& extra) {
  std::vector<std::string> args = {
      "-f",       "lavfi",
      "-i",       "testsrc2=size=160x90:rate=" + rate + ":duration=" + std::to_string(seconds),
      "-pix_fmt", "yuv420p",
      "-c:v",     "mpeg4"};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(path);
  ffmpeg(args);
}

void make_expr_wav(const std::string& path, const std::string& expr, double seconds, int sample_rate) {
  ffmpeg({"-f", "lavfi", "-i",
          "aevalsrc='" + expr + "':s=" + std::to_string(sample_rate) + ":d=" + std::to_string(seconds),
          path});
}

void make_tone(const std::string& path, double seconds, int channels, int sample_rate) {
  ffmpeg({"-f", "lavfi", "-i",
          "sine=frequency=440:sample_rate=" + std::to_string(sample_rate) +
              ":duration=" + std::to_string(seconds),
          "-ac", std::to_string(channels), path});
}

std::string run(const std::vector<std::string>& argv, int* exit_code, std::string* err) {
  ProcessOptions options;
  options.capture_stderr = err != nullptr;
  const auto result = run_process(argv, options);
  if (exit_code) *exit_code = result.exit_code;
  if (err) *err = result.err;
  return result.out;
}

std::string path_without_stand_ins() {
  const char* path = std::getenv("PATH");
  const char* stand_ins = std::getenv("KESTRUN_STAND_IN_DIR");
  std::string kept;
  bool first = true;
  std::stringstream folders(path ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');) {
    if (stand_ins && folder == stand_ins) continue;
    kept += (first ? "" : ":") + folder;
    first = false;
  }
  return kept;
}

}  // namespace kestrun::test
