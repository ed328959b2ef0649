/*
 * Gives tests temporary folders, generated media, program runs and small fixed inputs. The media
 * makers only build generator arguments and hand them to ffmpeg(), which copies a cached file when
 * there is one, and otherwise runs the program and stores its result for later runs. The scoped
 * objects change the file system or the process's time zone and undo that in their destructors, so
 * they must outlive the code that relies on them.
 */
#include "support/test_support.h"

#include <stdlib.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

#include <gtest/gtest.h>

#include "app/core/text_format.h"
#include "media/process.h"

namespace kestrun::test {

ScopedTimeZone::ScopedTimeZone(const char* zone) {
  // Copied into a string before setenv, which may invalidate the pointer that getenv returned.
  if (const char* old = ::getenv("TZ")) previous_ = old;
  ::setenv("TZ", zone, 1);
  ::tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
  // An unset TZ is not the same as an empty one, so the two cases are restored differently.
  if (previous_) {
    ::setenv("TZ", previous_->c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

namespace {

// Where a file that ffmpeg makes from its generators alone (no input file
// among `args`, the output last) is kept once made: such a file is the same
// on every run. Nothing without KESTRUN_TEST_MEDIA_CACHE, which the test runs
// set to a folder of the build.
std::optional<std::filesystem::path> media_cache_file(const std::vector<std::string>& args) {
  const char* folder = std::getenv("KESTRUN_TEST_MEDIA_CACHE");
  if (folder == nullptr || *folder == '\0' || args.empty()) return std::nullopt;
  std::string key;
  // The output, last in `args`, is left out of both the check and the key: it may exist already,
  // and the same media made in another folder finds the same entry.
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    std::error_code ec;
    if (std::filesystem::exists(args[i], ec)) return std::nullopt;
    // The closing NUL keeps argument borders in the key, so "ab", "c" and "a", "bc" differ.
    key += args[i] + '\0';
  }
  // The extension stays because ffmpeg picks the container by it: equal arguments for .wav and
  // .mp3 share the MD5 but not the file.
  return std::filesystem::path(folder) /
         (md5_hex(key) + std::filesystem::path(args.back()).extension().string());
}

}  // namespace

TempDir::TempDir() {
  // mkdtemp replaces the X's in place, so `pattern` holds the real folder name afterwards.
  std::string pattern = (std::filesystem::temp_directory_path() / "kestrun-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // A test may have taken rights away from the folder, and without them its entries cannot be
  // removed. Errors go to `ec`, as a destructor must not throw.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                               ec);
  std::filesystem::remove_all(path_, ec);
}

void ffmpeg(const std::vector<std::string>& args) {
  const std::optional<std::filesystem::path> cached = media_cache_file(args);
  std::error_code ec;
  // On a cache miss the copy fails into `ec` and the program runs as usual.
  if (cached && std::filesystem::copy_file(*cached, args.back(),
                                           std::filesystem::copy_options::overwrite_existing, ec)) {
    return;
  }
  std::vector<std::string> command = {"ffmpeg", "-y", "-v", "error"};
  command.insert(command.end(), args.begin(), args.end());
  ProcessOptions options;
  options.capture_stderr = true;
  const auto result = run_process(command, options);
  // ASSERT_EQ returns from this function only; the caller goes on after the failure is recorded.
  ASSERT_EQ(result.exit_code, 0) << "ffmpeg failed: " << result.err;
  if (!cached || !std::filesystem::is_regular_file(args.back(), ec)) return;
  // Copied beside the cached name and renamed, so that runs making the same
  // file at once never see half of it.
  std::filesystem::create_directories(cached->parent_path(), ec);
  const std::filesystem::path temp = cached->string() + "." + std::to_string(::getpid()) + ".tmp";
  if (std::filesystem::copy_file(args.back(), temp, std::filesystem::copy_options::overwrite_existing, ec)) {
    std::filesystem::rename(temp, *cached, ec);
  }
}

void make_video(const std::string& path, const std::string& rate, double seconds,
                const std::vector<std::string>& extra) {
  std::vector<std::string> args = {
      "-f",       "lavfi",
      "-i",       "testsrc2=size=160x90:rate=" + rate + ":duration=" + std::to_string(seconds),
      "-pix_fmt", "yuv420p",
      "-c:v",     "mpeg4"};
  // `extra` comes before the path, since ffmpeg applies output options to the file that follows
  // them.
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(path);
  ffmpeg(args);
}

void make_expr_wav(const std::string& path, const std::string& expr, double seconds, int sample_rate) {
  // The single quotes keep commas inside `expr` from ending the filter, so `expr` itself must hold
  // no single quote.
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

void make_clicks(const std::string& path, double seconds) {
  // mod(t,0.5) restarts the decay every half second; after 0.05 s the factor is exp(-3), about
  // 0.05.
  ffmpeg({"-f", "lavfi", "-i",
          "aevalsrc='0.8*sin(2*PI*1000*t)*exp(-60*mod(t,0.5))':s=44100:d=" + std::to_string(seconds), path});
}

std::string three_part_expr() {
  const std::string pad =
      "0.12*(sin(2*PI*220*t)+sin(2*PI*261.63*t)+sin(2*PI*329.63*t))*(0.8+0.2*sin(2*PI*0.5*t))";
  // The kick's pitch falls from 165 Hz (55 * 3) towards 55 Hz as the exp term fades.
  const std::string drums =
      "0.8*sin(2*PI*55*mod(t,0.5)*(1+2*exp(-30*mod(t,0.5))))*exp(-9*mod(t,0.5))"
      "+0.2*(random(0)*2-1)*exp(-60*mod(t,0.25))";
  const std::string noise = "0.25*(random(1)*2-1)";
  return "if(lt(t,8)," + pad + ",if(lt(t,16)," + drums + "," + noise + "))";
}

std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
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
  // A flag instead of kept.empty(), so that an empty first entry keeps its colon: ":/bin" stays
  // ":/bin".
  bool first = true;
  std::stringstream folders(path ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');) {
    if (stand_ins && folder == stand_ins) continue;
    kept += (first ? "" : ":") + folder;
    first = false;
  }
  return kept;
}

std::string refusal(const std::function<void()>& call, ErrorKind kind) {
  try {
    call();
  } catch (const KestrunError& error) {
    // EXPECT_EQ lets the message still be returned; exceptions of other types pass through to the
    // caller.
    EXPECT_EQ(error.kind(), kind) << error.what();
    return error.what();
  }
  return "";
}

JobRandom seeded(std::uint64_t seed) {
  JobRandom rng;
  rng.seed(seed);
  return rng;
}

std::vector<double> regular_beats(int count, double period, double start) {
  std::vector<double> beats;
  // Multiplying instead of adding up keeps rounding errors from growing: 3 beats of 0.5 from 0.25
  // give 0.25, 0.75, 1.25.
  for (int i = 0; i < count; ++i) beats.push_back(start + i * period);
  return beats;
}

}  // namespace kestrun::test
