#pragma once

// Decoding any audio or video file to a mono signal through the ffmpeg program.

#include <array>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/audio_signal.h"
#include "media/ff_tool.h"
#include "media/process.h"

namespace kestrun {

// Receives decoded samples as they arrive, in order.
using SampleObserver = std::function<void(std::span<const float> samples)>;

namespace detail {

// The ffmpeg command line that writes the first audio stream of `path` to
// standard output as raw 32-bit floats, mixed down to mono and resampled.
// Stereo is mixed to the mean of its channels; other layouts by ffmpeg's
// standard downmix, scaled so that it cannot clip.
std::vector<std::string> decode_command(const std::string& ffmpeg, const std::string& path, int sample_rate);

// Raw little-endian 32-bit floats that arrive in pieces, passed on as whole
// samples: a sample split between two pieces goes on once its last byte is
// in; a partial sample at the end never does.
class F32leSplitter {
 public:
  void feed(std::string_view bytes, const SampleObserver& to);

 private:
  std::array<char, sizeof(float)> partial_{};
  std::size_t partial_size_ = 0;
  std::vector<float> samples_;
};

// The samples reserved for a file of `expected_duration_s` at `sample_rate`:
// 1 % and 2 s more than the duration (a decode can run a little past a
// container's duration), or none for an unknown duration (0 or less) or one
// over two hours, whose reservation could fail where the decode would not.
std::size_t samples_to_reserve(double expected_duration_s, int sample_rate);

}  // namespace detail

// Decodes the first audio stream of `path`, mixed down to mono, at
// `sample_rate` Hz.
// Throws KestrunError "AudioDecodeError" naming the file and ffmpeg's own
// reason when ffmpeg fails or yields no samples (or non-finite ones), and
// "ToolStartError" when ffmpeg cannot be started.
AudioSignal decode_audio(const std::string& path, int sample_rate,
                         const ToolLocator& tools = system_tool_locator());

// The same, handing the samples to `on_samples` while ffmpeg still decodes,
// so that work on them can start before the decode ends. They are handed on
// before they are checked: should the decode fail, they are no song's.
// `expected_duration_s`, the file's duration when a probe told it (0: not
// known), reserves room for the samples up front (detail::samples_to_reserve),
// so a long song is not copied to a larger buffer as it grows. An ffmpeg
// that gives no samples for `silence_limit_s` hangs: it is stopped and the
// decode fails.
AudioSignal decode_audio(const std::string& path, int sample_rate, const ToolLocator& tools,
                         const SampleObserver& on_samples, double expected_duration_s = 0.0,
                         double silence_limit_s = kChildSilenceLimitS);

}  // namespace kestrun
