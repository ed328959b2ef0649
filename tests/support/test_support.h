#pragma once

// Helpers shared by the tests: temporary folders and media made with ffmpeg's
// generators.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/core/errors.h"
#include "app/core/job_random.h"

namespace kestrun::test {

// A fresh folder, removed with everything in it when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Sets TZ (the local time zone) for the lifetime of the object and restores
// the previous value.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone);
  ~ScopedTimeZone();
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> previous_;
};

// Runs ffmpeg with "-y -v error" and the given arguments; fails the test when
// ffmpeg fails. A file made from ffmpeg's generators alone is copied from the
// test runs' media cache once it has been made (see test_support.cpp).
void ffmpeg(const std::vector<std::string>& args);

// A video of `seconds` at `rate` ("25", "30000/1001") made from testsrc2.
void make_video(const std::string& path, const std::string& rate, double seconds,
                const std::vector<std::string>& extra = {});

// A sine tone of `seconds` (mono or stereo).
void make_tone(const std::string& path, double seconds, int channels = 1, int sample_rate = 44100);

// A click every half second (120 BPM) for `seconds`: a song with beats.
void make_clicks(const std::string& path, double seconds);

// A 16-bit WAV of `expr`, an ffmpeg aevalsrc expression (one per channel,
// '|'-separated).
void make_expr_wav(const std::string& path, const std::string& expr, double seconds, int sample_rate = 22050);

// An aevalsrc expression for 24 s in three clearly different parts of 8 s: a
// sustained A minor chord (A3, C4, E4) with a slow swell, a 120 BPM groove of
// pitch-swept kicks and noise hi-hats with no sustained pitch, then plain
// white noise.
std::string three_part_expr();

// The whole content of a file, byte for byte; "" when it cannot be read.
std::string read_bytes(const std::filesystem::path& path);

// Runs a program and returns its standard output; the exit status goes to *exit_code.
std::string run(const std::vector<std::string>& argv, int* exit_code = nullptr, std::string* err = nullptr);

// The search path (PATH) without the folder of desktop program stand-ins that
// CTest puts first on it (support/desktop_guard.cmake): for the rare test
// that starts one of those programs for real in a way that reaches no desktop.
std::string path_without_stand_ins();

// Collects the log lines of one call: pass sink() as its log.
struct LogLines {
  std::vector<std::string> lines;
  std::function<void(const std::string&)> sink() {
    return [this](const std::string& line) { lines.push_back(line); };
  }
};

// What `call` refuses with: the message of the KestrunError it throws, or ""
// when it returns. A KestrunError of another kind than `kind` fails the test.
std::string refusal(const std::function<void()>& call, ErrorKind kind);

// A job generator given `seed`, as a job seeds its own.
JobRandom seeded(std::uint64_t seed);

// `count` beat times `period` seconds apart, the first at `start`.
std::vector<double> regular_beats(int count, double period, double start = 0.0);

}  // namespace kestrun::test
