#pragma once

// The working data and services of one generation job.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "analysis/beat_grid.h"
#include "analysis/beat_trackers.h"
#include "analysis/song_sections.h"
#include "analysis/song_spectra.h"
#include "app/core/file_io.h"
#include "app/core/job_random.h"
#include "app/core/types.h"
#include "media/ff_tool.h"
#include "media/media_facts.h"
#include "media/process.h"
#include "media/real_system.h"
#include "pipeline/job_host.h"

namespace kestrun {

// Everything a job computes, owned by the job; also what --report writes.
struct JobData {
  std::vector<ClipInfo> clips;
  // What the one probe of each file found, by path: the clips and the song.
  std::map<std::string, MediaFacts> media_facts;
  double timeline_fps = 0.0;
  double detected_fps = 0.0;
  // Full length of the song: as probed, or as decoded when that is shorter.
  double song_duration_s = 0.0;
  std::string analysed_audio;  // the song file the analyses read
  // The analysed audio, decoded once: the song or its segment, mono at the
  // analysis rate. Shared, so that copies of the data stay cheap.
  std::shared_ptr<const AudioSignal> analysed_signal;
  // Spectrogram and separated parts of the analysed audio, shared by the
  // energy map, the build-ups and the vocal presence: the magnitude is freed
  // after the energy map, the rest after the flow analyses.
  std::shared_ptr<SongSpectra> song_spectra;
  // Its chroma, kept past the flow analyses for the sections, then freed.
  std::shared_ptr<const Eigen::MatrixXf> song_chroma;
  double analysed_duration_s = 0.0;           // the song's or the segment's length
  std::optional<SegmentBounds> segment;       // the song segment, when one is used
  std::vector<double> standard_beat_times;    // the classical tracker alone, when it ran
  std::vector<double> detected_beat_times;    // the tracked beats, before the grid
  std::optional<std::string> no_beats_cause;  // why no beat was found, when none was
  std::string beat_model;                     // the model that tracked them (AcquiredBeats::model)
  std::optional<GridFit> grid;                // the grid fitted to them, when one was tried
  std::vector<double> beat_times;             // the beats the job goes on with, corrected
  std::size_t bar_origin = 0;                 // bars start at the beats at this position modulo the bar
  std::vector<double> downbeat_times;
  std::vector<double> bar_times;
  std::vector<double> subdivision_times;
  std::vector<long long> beat_frames;
  std::vector<long long> upbeat_frames;
  std::vector<long long> bar_frames;
  std::vector<double> energy;
  std::vector<double> vocal;
  std::vector<std::pair<double, double>> buildups;
  std::vector<double> drops;
  std::vector<SongSection> sections;  // when the section analysis ran
  std::vector<SectionMood> section_moods;
  std::vector<TimelineMarker> markers;
  std::vector<long long> pattern_cut_frames;             // as the pattern choice gave them
  std::optional<std::vector<std::string>> bar_patterns;  // when the per-bar choice ran
  std::vector<long long> cut_frames;                     // after refinement
  std::vector<EditEntry> edit_entries;
  std::optional<std::string> output_dir;   // the folder chosen for the timeline
  std::optional<std::string> output_path;  // its file, once chosen
};

// A request to stop a running job, from another thread (the window's Cancel):
// the job's child processes end at once, and the job stops before its next
// stage. Once the job has begun to put its outputs in place the request is
// too late and the job completes.
class JobCancellation {
 public:
  // True when the job will stop; false when it is already past stopping.
  bool request() noexcept;
  bool requested() const noexcept;
  // For the job, before the stage that puts its outputs in place: from
  // here on requests are refused. False when a request came first.
  bool pass_point_of_no_return() noexcept;
  // The job's children; the job makes it current on its thread.
  ChildGroup& children() noexcept { return children_; }

 private:
  mutable std::mutex mutex_;
  bool requested_ = false;
  bool past_return_ = false;
  ChildGroup children_;
};

// Replaceable services of a job; the defaults are the real ones.
struct JobServices {
  ToolLocator tools = system_tool_locator();
  // The operating system as the output folder choice and the hand-off see it.
  SystemAccess system = real_system();
  // Folder for the timeline instead of the automatic choice.
  std::optional<std::string> output_dir;
  // The neural beat tracker, created anew for every job.
  std::function<std::unique_ptr<NeuralBeatTracker>()> make_neural_tracker = make_beat_this_tracker;
  // The classical beat tracker the neural one falls back to.
  ClassicalBeatTracker classical_tracker = classical_beat_times;
  // How long ffmpeg may decode the song without giving any samples before it
  // counts as hung and the job ends.
  double child_silence_limit_s = kChildSilenceLimitS;
  // Files the caller wants put in place together with the timeline (the
  // command line's report), added once the timeline is ready.
  std::function<void(const GenerationSettings&, const JobData&, OutputBatch&)> more_outputs;
  // How another thread stops the job; none: it cannot be stopped.
  std::shared_ptr<JobCancellation> cancellation;
};

struct JobContext {
  const GenerationSettings& settings;
  JobHost& host;
  UsageReporter& usage;
  const JobServices& services;
  JobRandom rng;
  JobData data;
  // The timeline and what more_outputs adds, put in place together.
  OutputBatch outputs{};

  void log(const std::string& line) const { host.log(line); }
};

// The settings and working data as one JSON object with flat keys named after
// the job's data.
nlohmann::json job_report_json(const GenerationSettings& settings, const JobData& data);

}  // namespace kestrun
