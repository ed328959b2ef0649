#include "media/audio_decode.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "app/core/errors.h"
#include "app/core/text_format.h"
#include "media/process.h"

namespace kestrun {

static_assert(std::endian::native == std::endian::little, "f32le is read as native floats");

namespace detail {

std::vector<std::string> decode_command(const std::string& ffmpeg, const std::string& path, int sample_rate) {
  // The mix-down is normalised so that its coefficients sum to one: stereo
  // becomes the mean of the two channels, as the reference analysis has it,
  // instead of ffmpeg's default sum at -3 dB each. Packets are not flushed
  // one by one: the pipe then carries large writes (the same samples, read
  // in a fraction of the wake-ups).
  return {ffmpeg,
          "-v",
          "error",
          "-i",
          path,
          "-vn",
          "-ac",
          "1",
          "-rematrix_maxval",
          "1.0",
          "-ar",
          std::to_string(sample_rate),
          "-flush_packets",
          "0",
          "-f",
          "f32le",
          "-"};
}

void F32leSplitter::feed(std::string_view bytes, const SampleObserver& to) {
  if (partial_size_ > 0) {
    const std::size_t take = std::min(partial_.size() - partial_size_, bytes.size());
    std::copy_n(bytes.begin(), take, partial_.begin() + static_cast<std::ptrdiff_t>(partial_size_));
    partial_size_ += take;
    bytes.remove_prefix(take);
    if (partial_size_ < partial_.size()) return;
    float sample = 0.0F;
    std::memcpy(&sample, partial_.data(), sizeof sample);
    partial_size_ = 0;
    to(std::span<const float>(&sample, 1));
  }
  samples_.resize(bytes.size() / sizeof(float));
  if (!samples_.empty()) {
    std::memcpy(samples_.data(), bytes.data(), samples_.size() * sizeof(float));
    to(samples_);
  }
  bytes.remove_prefix(samples_.size() * sizeof(float));
  std::copy(bytes.begin(), bytes.end(), partial_.begin());
  partial_size_ = bytes.size();
}

}  // namespace detail

namespace {

// The last non-empty line of ffmpeg's error output, or a fallback.
std::string last_error_line(const std::string& err, const std::string& fallback) {
  std::string last;
  std::size_t start = 0;
  while (start <= err.size()) {
    const std::size_t end = std::min(err.find('\n', start), err.size());
    const std::string line(trim_ascii(std::string_view(err).substr(start, end - start)));
    if (!line.empty()) last = line;
    start = end + 1;
  }
  return last.empty() ? fallback : last;
}

constexpr std::string_view kUnreadableHint =
    " (the file may be damaged, or hold no audio that ffmpeg can read: try another copy or export of it)";

[[noreturn]] void fail(const std::string& path, const std::string& why) {
  throw KestrunError(ErrorKind::audio_decode, fmt::format("cannot decode audio file \"{}\": {}", path, why));
}

}  // namespace

std::size_t detail::samples_to_reserve(double expected_duration_s, int sample_rate) {
  constexpr double kLongestReservedS = 2 * 3600.0;
  if (!(expected_duration_s > 0.0) || expected_duration_s > kLongestReservedS || sample_rate <= 0) return 0;
  return static_cast<std::size_t>(std::ceil((expected_duration_s * 1.01 + 2.0) * sample_rate));
}

AudioSignal decode_audio(const std::string& path, int sample_rate, const ToolLocator& tools) {
  return decode_audio(path, sample_rate, tools, nullptr);
}

AudioSignal decode_audio(const std::string& path, int sample_rate, const ToolLocator& tools,
                         const SampleObserver& on_samples, double expected_duration_s,
                         double silence_limit_s) {
  if (sample_rate <= 0) fail(path, fmt::format("invalid sample rate {}", sample_rate));
  ProcessOptions options;
  options.capture_stderr = true;
  // The samples go straight into the signal as they arrive: no copy of the
  // raw output is kept beside them.
  AudioSignal signal{{}, sample_rate};
  signal.samples.reserve(detail::samples_to_reserve(expected_duration_s, sample_rate));
  detail::F32leSplitter splitter;
  const SampleObserver keep = [&](std::span<const float> samples) {
    signal.samples.insert(signal.samples.end(), samples.begin(), samples.end());
    if (on_samples) on_samples(samples);
  };
  options.on_output = [&](std::string_view bytes) { splitter.feed(bytes, keep); };
  options.collect_output = false;
  options.silence_limit_s = silence_limit_s;
  ProcessResult result;
  try {
    result = run_process(detail::decode_command(tools("ffmpeg"), path, sample_rate), options);
  } catch (const KestrunError& error) {
    if (error.kind() != ErrorKind::called_process) throw;
    fail(path, error.what());
  }
  if (result.exit_code != 0) {
    std::string why =
        last_error_line(result.err, fmt::format("ffmpeg exited with status {}", result.exit_code));
    // ffmpeg's reason for a file that is there ("Invalid argument", "Invalid
    // data found") does not say what to do about it.
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec)) why += kUnreadableHint;
    fail(path, why);
  }
  if (signal.samples.empty()) fail(path, last_error_line(result.err, "no audio samples"));
  const bool finite =
      std::all_of(signal.samples.begin(), signal.samples.end(), [](float x) { return std::isfinite(x); });
  if (!finite) fail(path, "the decoded samples are not finite");
  return signal;
}

}  // namespace kestrun
