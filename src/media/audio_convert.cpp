/*
 * Runs ffmpeg to decode a song to WAV and to cut a time range out of it, and derives both output
 * names from the input path. The two runs treat failure differently: a failed conversion is logged
 * and the original path returned, so the caller can go on with it, while a failed cut throws.
 */
#include "media/audio_convert.h"

#include <cmath>
#include <filesystem>

#include <fmt/format.h>

#include "app/core/errors.h"
#include "app/core/text_format.h"
#include "media/process.h"

namespace kestrun {

namespace fs = std::filesystem;

namespace {

// The path without the extension of its file name.
std::string without_extension(const std::string& path) {
  // Drops only the last extension: "/m/a.b.mp3" becomes "/m/a.b".
  const fs::path p(path);
  return (p.parent_path() / p.stem()).string();
}

std::string ffmpeg_failure(const ProcessResult& result) {
  const auto last_line = [](std::string_view text) {
    // Trimmed first: with a closing newline still there, the text after the last newline would be
    // empty.
    text = trim_ascii(text);
    const auto newline = text.rfind('\n');
    return std::string(newline == std::string_view::npos ? text : text.substr(newline + 1));
  };
  const std::string detail = last_line(result.err);
  return detail.empty() ? fmt::format("ffmpeg exited with status {}", result.exit_code)
                        : fmt::format("ffmpeg exited with status {}: {}", result.exit_code, detail);
}

}  // namespace

std::string converted_wav_path(const std::string& song_path) {
  return without_extension(song_path) + "_ks.wav";
}

// Ranges within the same whole seconds share a name: 12.2 to 47.9 and 12.8 to 47.1 both give
// "_seg12-47.wav", and the later cut replaces the earlier file.
std::string segment_file_path(const std::string& analysed_path, double start_s, double end_s) {
  return fmt::format("{}_seg{}-{}.wav", without_extension(analysed_path),
                     static_cast<long long>(std::trunc(start_s)),
                     static_cast<long long>(std::trunc(end_s)));
}

std::string convert_song_to_wav(const std::string& song_path, const ToolLocator& tools,
                                const LogSink& log) {
  if (ascii_lower(fs::path(song_path).extension().string()) == ".wav") return song_path;
  std::string wav = converted_wav_path(song_path);
  std::string failure_kind;
  try {
    ProcessOptions options;
    options.capture_stderr = true;
    // The child's standard input is /dev/null, so without -y ffmpeg could not ask about an
    // existing WAV and would exit with an error.
    const ProcessResult result = run_process(
        {tools("ffmpeg"), "-y", "-i", song_path, "-vn", "-ac", "2", "-ar", "44100", wav}, options);
    if (result.exit_code == 0) {
      log("Audio decoded to WAV via ffmpeg (robust beat detection + analysis)");
      return wav;
    }
    failure_kind = fmt::format("ffmpeg exit status {}", result.exit_code);
  } catch (...) {
    // An ffmpeg that cannot be started throws from run_process and ends in the same fallback as a
    // bad exit status.
    failure_kind = current_exception_kind();
  }
  log(fmt::format("⚠ Audio→WAV conversion failed ({}) — using original; some formats may not load",
                  failure_kind));
  return song_path;
}

void cut_segment(const std::string& analysed_path, double start_s, double end_s,
                 const std::string& segment_path, const ToolLocator& tools) {
  ProcessOptions options;
  options.capture_stderr = true;
  // Placed after -i, -ss and -to act on the output: ffmpeg decodes from the beginning and discards
  // what lies before start_s, and end_s is a position in the source, not a length.
  const ProcessResult result =
      run_process({tools("ffmpeg"), "-y", "-i", analysed_path, "-ss", repr_real(start_s), "-to",
                   repr_real(end_s), "-ar", "44100", segment_path},
                  options);
  if (result.exit_code != 0) {
    throw KestrunError(ErrorKind::called_process,
                       fmt::format("cutting the song segment to \"{}\" failed: {}", segment_path,
                                   ffmpeg_failure(result)));
  }
}

}  // namespace kestrun
