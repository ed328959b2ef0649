#pragma once

// What the window shows of a song before any job: its beats, bars and
// sections, computed by the job's own stages on the whole song. The beat
// grid is kept as fitted, so that the corrections of the beat grid can be
// applied and undone without tracking the beats again.

#include <cstddef>
#include <string>
#include <vector>

#include "analysis/beat_corrections.h"
#include "app/core/types.h"
#include "pipeline/job_context.h"

namespace kestrun {

struct SongPreview {
  std::string song;
  double duration_s = 0.0;                  // the song's length as the job measures it
  std::vector<double> detected_beat_times;  // as tracked, before the grid
  std::vector<double> grid_beat_times;      // as the job goes on with them, before any correction
  std::vector<double> downbeat_times;
  // True when the downbeats are the tracker's own, not every fourth beat of
  // the fallback.
  bool tracked_downbeats = false;
  std::string beat_model;
  std::vector<SectionMood> sections;  // with their moods, in song order
  // Every line the stages logged, in order.
  std::vector<std::string> log_lines;
};

// Runs the job's stages that give the beats and the sections with
// their moods on the whole song of `settings` (its segment is not used), with
// `services` as a job would. Throws what those stages throw.
SongPreview preview_song(const GenerationSettings& settings, const JobServices& services);

// The grid the window draws for `settings`: the preview's beats with the
// settings' corrections of the beat grid made as the job makes them, and
// the bar starts among them. Cheap: nothing is tracked again.
struct PreviewGrid {
  std::vector<double> beat_times;  // seconds from the song's start
  std::vector<double> bar_times;
  std::size_t bar_origin = 0;  // index of a beat that starts a bar
  int beats_per_bar = 4;
  double bpm = 120.0;                  // of beat_times, as the job's tempo line measures it
  std::vector<std::string> log_lines;  // what the job logs for the corrections
};

// The reverse: `corrections` (bar start in song time) put into `settings`.
void put_beat_corrections(const BeatCorrections& corrections, GenerationSettings& settings);

PreviewGrid preview_grid(const SongPreview& preview, const GenerationSettings& settings);

// Where a finished job cut: its cut frames at the timeline's rate, in
// seconds from the song's start (its segment's start added).
std::vector<double> cut_times_in_song(const JobData& data);

// "128.0 BPM, 4/4": the tempo label of a grid.
std::string tempo_text(const PreviewGrid& grid, const GenerationSettings& settings);

}  // namespace kestrun
