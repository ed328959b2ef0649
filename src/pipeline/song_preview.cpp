/*
 * Runs only the song stages of a job to get its beats and sections, then lets corrections be tried
 * on that result without tracking again. preview_song() does the slow part once and keeps the
 * uncorrected grid; preview_grid() can be called for each change of settings, since it only reads
 * the preview. The remaining functions copy corrections into the settings, place cuts on the
 * song's time line and word the tempo.
 */
#include "pipeline/song_preview.h"

#include <limits>

#include <fmt/format.h>

#include "analysis/bars.h"
#include "analysis/beat_corrections.h"
#include "analysis/beat_grid.h"
#include "pipeline/job_stages.h"

namespace kestrun {

namespace {

// Collects the stages' lines and answers with the whole song as the segment.
class PreviewHost : public JobHost {
 public:
  explicit PreviewHost(std::vector<std::string>& lines) : lines_(lines) {}
  void log(const std::string& line) override { lines_.push_back(line); }
  SegmentBounds segment_bounds() override { return {0.0, std::numeric_limits<double>::infinity()}; }
  void show_post_export_dialog(const std::string&, int) override {}
  void job_finished() override {}

 private:
  std::vector<std::string>& lines_;
};

}  // namespace

// settings.audio_path must hold a song. The stages are called directly, without the failure
// boundary of GenerationJob::run(), so what they throw reaches the caller.
SongPreview preview_song(const GenerationSettings& settings, const JobServices& services) {
  SongPreview preview;
  GenerationSettings whole_song = settings;
  // The sections are drawn whether or not the job will place their markers;
  // the grid is kept as tracked, for preview_grid to correct.
  whole_song.section_markers_var = true;
  clear_beat_corrections(whole_song);
  PreviewHost host(preview.log_lines);
  NullUsageReporter usage;
  JobContext job{whole_song, host, usage, services, JobRandom{}, JobData{}};
  for (const auto stage : {stage_probe_song, stage_beats, stage_sections}) stage(job);

  preview.song = *whole_song.audio_path;
  preview.duration_s = job.data.analysed_duration_s;
  preview.detected_beat_times = std::move(job.data.detected_beat_times);
  preview.grid_beat_times = std::move(job.data.beat_times);
  preview.downbeat_times = std::move(job.data.downbeat_times);
  // Read before beat_model is moved away on the next line. Downbeats count as tracked only if the
  // model tracks them and found some.
  preview.tracked_downbeats = downbeats_tracked_by(job.data.beat_model) && !preview.downbeat_times.empty();
  preview.beat_model = std::move(job.data.beat_model);
  preview.sections = std::move(job.data.section_moods);
  return preview;
}

void put_beat_corrections(const BeatCorrections& corrections, GenerationSettings& settings) {
  settings.tempo_scale_var = corrections.tempo_scale;
  settings.beat_shift_var = corrections.shift;
  settings.first_downbeat_var = corrections.first_downbeat_s;
  settings.bars_from_downbeats_var = corrections.bars_from_downbeats;
  settings.bpm_var = corrections.bpm;
}

PreviewGrid preview_grid(const SongPreview& preview, const GenerationSettings& settings) {
  PreviewGrid grid;
  grid.beats_per_bar = beats_per_bar(settings.ts_var);
  const std::vector<double> none;
  // Untracked downbeats are withheld from the correction. Bars are then taken from the corrected
  // beats and origin, so this call has to come before them.
  CorrectedGrid corrected =
      correct_beat_grid(preview.grid_beat_times, preview.tracked_downbeats ? preview.downbeat_times : none,
                        beat_corrections_of(settings), grid.beats_per_bar, preview.duration_s);
  grid.beat_times = std::move(corrected.beats);
  grid.bar_origin = corrected.bar_origin;
  grid.bar_times = bar_times_from(grid.beat_times, grid.beats_per_bar, grid.bar_origin);
  grid.bpm = tempo_bpm(grid.beat_times);
  grid.log_lines = std::move(corrected.log_lines);
  return grid;
}

std::vector<double> cut_times_in_song(const JobData& data) {
  std::vector<double> times;
  // Written as a negation so that a NaN rate also gives an empty list, as zero does.
  if (!(data.timeline_fps > 0.0)) return times;
  // Cut frames count from the start of the analysed segment. With a segment starting at 30 s,
  // frame 48 at 24 fps is 2 s into it and 32 s into the song.
  const double offset = data.segment ? data.segment->start_s : 0.0;
  times.reserve(data.cut_frames.size());
  for (const long long frame : data.cut_frames)
    times.push_back(static_cast<double>(frame) / data.timeline_fps + offset);
  return times;
}

std::string tempo_text(const PreviewGrid& grid, const GenerationSettings& settings) {
  // A tempo needs at least one gap between beats, so fewer than two beats show none.
  if (grid.beat_times.size() < 2) return fmt::format("No beats, {}", key_of(settings.ts_var));
  return fmt::format("{:.1f} BPM, {}", grid.bpm, key_of(settings.ts_var));
}

}  // namespace kestrun
