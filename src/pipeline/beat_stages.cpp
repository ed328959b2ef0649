// Stages from the song to the beat, bar and subdivision frames.

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>

#include <fmt/format.h>

#include "analysis/bars.h"
#include "analysis/beat_acquisition.h"
#include "analysis/beat_corrections.h"
#include "analysis/beat_grid.h"
#include "app/core/errors.h"
#include "app/core/numeric.h"
#include "app/core/text_format.h"
#include "media/audio_decode.h"
#include "pipeline/job_stages.h"

namespace kestrun {

namespace {

// The song decoded once, to mono at the analysis rate, its samples handed to
// `on_samples` as they come; the conversion step's lines say how it went. A
// song that cannot be decoded ends the job, since nothing could analyse it.
// `duration_s` is the probed duration (0 when unknown).
AudioSignal decode_song(const std::string& song, double duration_s, const JobServices& services,
                        const LogSink& log, const SampleObserver& on_samples) {
  const bool wav = ascii_lower(std::filesystem::path(song).extension().string()) == ".wav";
  try {
    AudioSignal signal = decode_audio(song, kAnalysisSampleRate, services.tools, on_samples, duration_s,
                                      services.child_silence_limit_s);
    if (!wav) log("Audio decoded to WAV via ffmpeg (robust beat detection + analysis)");
    return signal;
  } catch (...) {
    if (!wav) {
      log(fmt::format("⚠ Audio→WAV conversion failed ({}) — using original; some formats may not load",
                      current_exception_kind()));
    }
    throw;
  }
}

void apply_segment(JobContext& job, AcquiredBeats& tracked) {
  SegmentBounds bounds = job.host.segment_bounds();
  const AudioSignal& song = *job.data.analysed_signal;
  const double full_length = job.data.song_duration_s > 0.0 ? job.data.song_duration_s : song.duration_s();
  // Bounds beyond the song (the window's handles cannot get there, the
  // command line refuses them) are kept within it.
  bounds.start_s = std::clamp(bounds.start_s, 0.0, full_length);
  bounds.end_s = std::clamp(bounds.end_s, 0.0, full_length);
  if (!segment_is_used(bounds.start_s, bounds.end_s, full_length)) return;

  tracked.beats = times_in_segment(tracked.beats, bounds.start_s, bounds.end_s);
  tracked.downbeats = times_in_segment(tracked.downbeats, bounds.start_s, bounds.end_s);
  tracked.standard_beats = times_in_segment(tracked.standard_beats, bounds.start_s, bounds.end_s);
  job.data.analysed_signal =
      std::make_shared<const AudioSignal>(signal_segment(song, bounds.start_s, bounds.end_s));
  job.data.analysed_duration_s = bounds.end_s - bounds.start_s;
  job.data.segment = bounds;
  job.log(fmt::format("Audio segment: {:.1f}s → {:.1f}s = {:.1f}s, {} beats", bounds.start_s, bounds.end_s,
                      job.data.analysed_duration_s, tracked.beats.size()));
}

// Far less audio than the probe promised: the decoder stopped early.
bool decoded_far_less(double decoded_s, double probed_s) {
  return probed_s > 0.0 && decoded_s < 0.9 * probed_s && probed_s - decoded_s >= 0.5;
}

// "{decoded} s of {probed} s could be decoded", to follow "only".
std::string decoded_share(double decoded_s, double probed_s) {
  return fmt::format("{:.1f} s of {:.1f} s could be decoded", decoded_s, probed_s);
}

// Below this peak level (about -80 dB full scale) a song counts as silent.
constexpr float kSilentPeak = 1e-4F;

bool is_silent(const AudioSignal& signal) {
  return std::none_of(signal.samples.begin(), signal.samples.end(),
                      [](float s) { return std::abs(s) >= kSilentPeak; });
}

// Why a song gave no beats, as far as the samples tell.
std::string no_beats_cause(const JobContext& job, double decoded_s, double probed_s) {
  const AudioSignal& analysed = *job.data.analysed_signal;
  if (is_silent(analysed)) return "the audio is silent";
  if (decoded_far_less(decoded_s, probed_s)) return "only " + decoded_share(decoded_s, probed_s);
  return fmt::format("no steady pulse in {:.1f} s of audio", analysed.duration_s());
}

// The window's and the command line's corrections, with the bar start in the
// analysed audio's time. A bar start outside the song is refused: it can only
// be a mistake, and it would quietly count the bars from somewhere else.
BeatCorrections corrections_of(const JobContext& job) {
  const GenerationSettings& s = job.settings;
  BeatCorrections corrections = beat_corrections_of(s);
  if (s.first_downbeat_var) {
    const double t = *s.first_downbeat_var;
    const double song_s =
        job.data.song_duration_s > 0.0 ? job.data.song_duration_s : job.data.analysed_signal->duration_s();
    if (t > song_s) {
      throw KestrunError(
          ErrorKind::invalid_value,
          fmt::format("first downbeat: {:.2f} s lies after the end of the song ({:.2f} s)", t, song_s));
    }
    corrections.first_downbeat_s = t - (job.data.segment ? job.data.segment->start_s : 0.0);
  }
  return corrections;
}

void correct_beats(JobContext& job) {
  const BeatCorrections corrections = corrections_of(job);
  if (!corrections.any()) return;
  const std::vector<double> none;
  CorrectedGrid corrected = correct_beat_grid(
      job.data.beat_times, downbeats_tracked_by(job.data.beat_model) ? job.data.downbeat_times : none,
      corrections, beats_per_bar(job.settings.ts_var), job.data.analysed_duration_s);
  for (const auto& line : corrected.log_lines) job.log(line);
  job.data.beat_times = std::move(corrected.beats);
  job.data.bar_origin = corrected.bar_origin;
}

}  // namespace

void stage_beats(JobContext& job) {
  const LogSink log = [&job](const std::string& line) { job.log(line); };
  job.data.analysed_audio = *job.settings.audio_path;
  const auto neural = job.services.make_neural_tracker();
  // When the neural tracker cannot run, the fallback's spectra are made
  // while the song decodes, on the core the decoder leaves idle.
  std::unique_ptr<FallbackSpectraStream> fallback_spectra;
  SampleObserver on_samples;
  if (!neural->ready()) {
    fallback_spectra = std::make_unique<FallbackSpectraStream>(kAnalysisSampleRate);
    on_samples = [&fallback_spectra](std::span<const float> samples) { fallback_spectra->push(samples); };
  }
  job.data.analysed_signal = std::make_shared<const AudioSignal>(
      decode_song(*job.settings.audio_path, job.data.song_duration_s, job.services, log, on_samples));

  const double probed_s = job.data.song_duration_s;
  const double decoded_s = job.data.analysed_signal->duration_s();
  if (decoded_far_less(decoded_s, probed_s)) {
    job.log(
        fmt::format("⚠ Only {} — the file may be damaged or cut short", decoded_share(decoded_s, probed_s)));
  }
  // A container often tells a little more than the audio holds (an MP3's
  // encoder padding): the music lasts as long as what decodes.
  if (decoded_s < probed_s) {
    job.data.song_duration_s = decoded_s;
    job.data.analysed_duration_s = decoded_s;
  }

  std::optional<FallbackSpectra> spectra;
  if (fallback_spectra) spectra = fallback_spectra->finish();
  AcquiredBeats tracked = acquire_beats(*job.data.analysed_signal, *neural, job.services.classical_tracker,
                                        log, std::move(spectra));
  apply_segment(job, tracked);
  if (tracked.beats.empty()) {
    job.data.no_beats_cause = no_beats_cause(job, decoded_s, probed_s);
    job.log(fmt::format("⚠ No beats found ({}) — the cuts follow no beat", *job.data.no_beats_cause));
  }

  job.log(fmt::format("BPM: {:.2f} | Beats: {} | Downbeats: {}", tempo_bpm(tracked.beats),
                      tracked.beats.size(), tracked.downbeats.size()));
  job.data.detected_beat_times = tracked.beats;
  job.data.beat_model = tracked.model;
  job.data.standard_beat_times = std::move(tracked.standard_beats);
  job.data.grid = fit_beat_grid(tracked.beats, job.data.analysed_duration_s);
  if (const auto& fit = job.data.grid) {
    job.log(grid_log_line(*fit, tracked.beats.size()));
    if (const auto ending = grid_ending_log_line(*fit)) job.log(*ending);
    if (fit->accepted) tracked.beats = fit->grid;
  }
  job.data.beat_times = std::move(tracked.beats);
  job.data.downbeat_times = std::move(tracked.downbeats);
  correct_beats(job);
}

void stage_bars(JobContext& job) {
  auto& data = job.data;
  data.bar_times = bar_times_from(data.beat_times, beats_per_bar(job.settings.ts_var), data.bar_origin);
  data.subdivision_times = compute_subdivisions(data.bar_times, job.settings.subdiv_var, data.beat_times);
  job.log(fmt::format("TS {} → {} bars, subdiv '{}' → {} points", key_of(job.settings.ts_var),
                      data.bar_times.size(), key_of(job.settings.subdiv_var), data.subdivision_times.size()));
  data.beat_frames = times_to_frames(data.beat_times, data.timeline_fps);
  data.upbeat_frames = times_to_frames(data.subdivision_times, data.timeline_fps);
  data.bar_frames = times_to_frames(data.bar_times, data.timeline_fps);
}

}  // namespace kestrun
