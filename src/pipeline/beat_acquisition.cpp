/*
 * Turns a song into beat, downbeat, bar and subdivision times, and those into frame numbers on the
 * timeline. Data passes through job.data: stage_beats picks a decodable file, tracks its beats,
 * narrows beats and audio to the chosen segment and may swap the beats for a fitted grid.
 * stage_bars then counts bars from the stored beat times, so it has to run after stage_beats and
 * once timeline_fps is set. When a segment is used, all these times count from its start, not from
 * the start of the song.
 */
#include "pipeline/beat_acquisition.h"

#include <cmath>
#include <filesystem>

#include <fmt/format.h>

#include "app/core/beat_detector.h"
#include "app/core/errors.h"
#include "app/core/numeric.h"
#include "app/core/text_format.h"
#include "media/process.h"
#include "media/stream_info.h"
#include "pipeline/beat_grid.h"

namespace kestrun {

namespace fs = std::filesystem;

namespace {

// The path without the extension of its file name.
std::string without_extension(const std::string& path) {
  // Only the last extension goes and dots in folder names stay: "a.b/song.live.mp3" gives
  // "a.b/song.live".
  const fs::path p(path);
  return (p.parent_path() / p.stem()).string();
}

// Takes the last line of ffmpeg's error output as the detail. The text is trimmed first, since a
// closing line break would otherwise leave an empty last line.
std::string ffmpeg_failure(const ProcessResult& result) {
  const auto last_line = [](std::string_view text) {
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

// Bounds 12.7 and 45.2 give "_seg12-45.wav". Bounds that differ only in their fractions share a
// name, and the later cut replaces the earlier file.
std::string segment_file_path(const std::string& analysed_path, double start_s, double end_s) {
  return fmt::format("{}_seg{}-{}.wav", without_extension(analysed_path),
                     static_cast<long long>(std::trunc(start_s)),
                     static_cast<long long>(std::trunc(end_s)));
}

// Failure is not fatal here: a non-zero exit status and an exception both end in the warning
// below, and the caller gets the original path to try.
std::string convert_song_to_wav(const std::string& song_path, const ToolLocator& tools,
                                const LogSink& log) {
  // The comparison ignores case, so "SONG.WAV" is also returned as it is, whatever its sample rate
  // or channel count.
  if (ascii_lower(fs::path(song_path).extension().string()) == ".wav") return song_path;
  const std::string wav = converted_wav_path(song_path);
  std::string failure_kind;
  try {
    ProcessOptions options;
    options.capture_stderr = true;
    // "-y" replaces an earlier result without asking, as nobody could answer a prompt; "-vn" drops
    // cover pictures, which ffmpeg treats as video streams.
    const ProcessResult result = run_process(
        {tools("ffmpeg"), "-y", "-i", song_path, "-vn", "-ac", "2", "-ar", "44100", wav}, options);
    if (result.exit_code == 0) {
      log("Audio decoded to WAV via ffmpeg (robust beat detection + analysis)");
      return wav;
    }
    failure_kind = fmt::format("ffmpeg exit status {}", result.exit_code);
  } catch (...) {
    failure_kind = current_exception_kind();
  }
  log(fmt::format("⚠ Audio→WAV conversion failed ({}) — using original; some formats may not load",
                  failure_kind));
  return song_path;
}

// An exception from the neural tracker leads to the classical one; an exception from the classical
// tracker reaches the caller.
TrackedBeats acquire_beats(const std::string& analysed_path, NeuralBeatTracker& neural,
                           const ClassicalBeatTracker& classical, const LogSink& log) {
  log("Detecting beats with Beat This! (DNN)...");
  try {
    TrackedBeats tracked = neural.track(analysed_path);
    // Fewer than two beats leave no interval to measure. Throwing inside the try sends this case
    // down the same fallback path as a tracker that failed.
    if (tracked.beats.size() < 2) {
      throw KestrunError("ValueError", fmt::format("DNN returned only {} beats", tracked.beats.size()));
    }
    log(fmt::format("✓ Beat This!: {} beats, {} downbeats", tracked.beats.size(), tracked.downbeats.size()));
    return tracked;
  } catch (const std::exception& error) {
    log(fmt::format("⚠ Beat This! failed ({}: {}) — falling back to the classical beat tracker",
                    current_exception_kind(), error.what()));
  } catch (...) {
    log(fmt::format("⚠ Beat This! failed ({}) — falling back to the classical beat tracker",
                    current_exception_kind()));
  }
  TrackedBeats fallback;
  fallback.beats = classical(analysed_path);
  // The classical tracker gives beats only, so every fourth one from the first stands in as a
  // downbeat, whatever the time signature: ten beats give positions 0, 4 and 8.
  for (std::size_t i = 0; i < fallback.beats.size(); i += 4) fallback.downbeats.push_back(fallback.beats[i]);
  log(fmt::format("Fallback beat tracker: {} beats, {} downbeats", fallback.beats.size(),
                  fallback.downbeats.size()));
  return fallback;
}

// For a 180 s song, 0.2 to 179.9 counts as the whole song, while 10 to 180 is a segment. Equal or
// reversed bounds are never used.
bool segment_is_used(double start_s, double end_s, double full_length_s) {
  return (start_s > 0.3 || end_s < full_length_s - 0.3) && end_s > start_s;
}

std::vector<double> times_in_segment(const std::vector<double>& times, double start_s, double end_s) {
  std::vector<double> kept;
  for (double t : times) {
    // The end is exclusive: for 10 to 20, a beat at 10.0 becomes 0.0 and one at 20.0 is dropped.
    if (start_s <= t && t < end_s) kept.push_back(t - start_s);
  }
  return kept;
}

void cut_segment(const std::string& analysed_path, double start_s, double end_s,
                 const std::string& segment_path, const ToolLocator& tools) {
  ProcessOptions options;
  options.capture_stderr = true;
  // "-ss" and "-to" stand after "-i", so they apply to the output: ffmpeg decodes from the
  // beginning and discards up to the start, and both bounds are positions in the source.
  const ProcessResult result =
      run_process({tools("ffmpeg"), "-y", "-i", analysed_path, "-ss", repr_real(start_s), "-to",
                   repr_real(end_s), "-ar", "44100", segment_path},
                  options);
  if (result.exit_code != 0) {
    throw KestrunError("CalledProcessError",
                       fmt::format("cutting the song segment to \"{}\" failed: {}", segment_path,
                                   ffmpeg_failure(result)));
  }
}

std::vector<double> bar_times_for(const std::vector<double>& beat_times, const std::string& time_signature) {
  // Only the part before the slash counts: "6/8" gives 6. Text without a slash is parsed whole.
  const auto per_bar_value = parse_real(time_signature.substr(0, time_signature.find('/')));
  // These checks must precede the cast and the loop: a step of 0 would never end, and a fraction
  // such as "3.5/4" has no beat position to step to.
  if (!per_bar_value || *per_bar_value < 1 || *per_bar_value > 64 || *per_bar_value != std::trunc(*per_bar_value)) {
    throw std::invalid_argument(fmt::format("time signature \"{}\" has no whole number of beats per bar", time_signature));
  }
  const auto per_bar = static_cast<std::size_t>(*per_bar_value);
  std::vector<double> bars;
  // Seven beats in "3/4" give bars at positions 0, 3 and 6; the last bar may be incomplete.
  for (std::size_t i = 0; i < beat_times.size(); i += per_bar) bars.push_back(beat_times[i]);
  return bars;
}

namespace {

// Beats were tracked on the whole song and are cut down here, together with the audio, so that
// both share one zero point. Without a usable segment nothing changes.
void apply_segment(JobContext& job, TrackedBeats& tracked) {
  const SegmentBounds bounds = job.host.segment_bounds();
  const double full_length = get_audio_info(*job.settings.audio_path, job.services.tools).duration_s;
  if (!segment_is_used(bounds.start_s, bounds.end_s, full_length)) return;

  tracked.beats = times_in_segment(tracked.beats, bounds.start_s, bounds.end_s);
  tracked.downbeats = times_in_segment(tracked.downbeats, bounds.start_s, bounds.end_s);
  // Named and cut from the current analysed_audio, which is replaced only after ffmpeg succeeds; a
  // failed cut throws and leaves job.data as it was.
  const std::string segment = segment_file_path(job.data.analysed_audio, bounds.start_s, bounds.end_s);
  cut_segment(job.data.analysed_audio, bounds.start_s, bounds.end_s, segment, job.services.tools);
  job.data.analysed_audio = segment;
  job.data.analysed_duration_s = bounds.end_s - bounds.start_s;
  job.data.segment = bounds;
  job.log(fmt::format("Audio segment: {:.1f}s → {:.1f}s = {:.1f}s, {} beats", bounds.start_s,
                      bounds.end_s, job.data.analysed_duration_s, tracked.beats.size()));
}

}  // namespace

// audio_path must be set, as it is dereferenced unchecked. The order matters: the segment changes
// both the beats and analysed_duration_s, and the grid fit reads both.
void stage_beats(JobContext& job) {
  const LogSink log = [&job](const std::string& line) { job.log(line); };
  job.data.analysed_audio = convert_song_to_wav(*job.settings.audio_path, job.services.tools, log);

  const auto neural = job.services.make_neural_tracker();
  TrackedBeats tracked = acquire_beats(job.data.analysed_audio, *neural,
                                       job.services.make_classical_tracker(job.services.tools), log);
  apply_segment(job, tracked);

  job.log(fmt::format("BPM: {:.2f} | Beats: {} | Downbeats: {}", tempo_bpm(tracked.beats),
                      tracked.beats.size(), tracked.downbeats.size()));
  if (const auto fit = fit_beat_grid(tracked.beats, job.data.analysed_duration_s)) {
    job.log(grid_log_line(*fit, tracked.beats.size()));
    // A rejected fit is logged but leaves the tracked beats in place. Downbeats are never moved to
    // the grid, so they need not coincide with its beats.
    if (fit->accepted) tracked.beats = fit->grid;
  }
  job.data.beat_times = std::move(tracked.beats);
  job.data.downbeat_times = std::move(tracked.downbeats);
}

// Bars are counted from the first beat and do not use downbeat_times. They come before the
// subdivisions, which are computed from them.
void stage_bars(JobContext& job) {
  auto& data = job.data;
  data.bar_times = bar_times_for(data.beat_times, job.settings.ts_var);
  data.subdivision_times = compute_subdivisions(data.bar_times, job.settings.subdiv_var, data.beat_times);
  job.log(fmt::format("TS {} → {} bars, subdiv '{}' → {} points", job.settings.ts_var,
                      data.bar_times.size(), job.settings.subdiv_var, data.subdivision_times.size()));
  data.beat_frames = times_to_frames(data.beat_times, data.timeline_fps);
  data.upbeat_frames = times_to_frames(data.subdivision_times, data.timeline_fps);
  data.bar_frames = times_to_frames(data.bar_times, data.timeline_fps);
}

}  // namespace kestrun
