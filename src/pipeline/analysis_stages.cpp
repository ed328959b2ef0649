// Stages between the beat grid and the cut frames: per-beat measures of the
// song and the markers.

#include <algorithm>

#include <fmt/format.h>

#include "analysis/energy_map.h"
#include "analysis/musical_flow.h"
#include "pipeline/job_stages.h"
#include "pipeline/markers.h"

namespace kestrun {

namespace {

LogSink job_log(const JobContext& job) {
  return [&job](const std::string& line) { job.log(line); };
}

}  // namespace

std::vector<double> per_beat_or_neutral(std::vector<double> values, std::size_t beat_count) {
  if (values.size() != beat_count) return std::vector<double>(beat_count, 0.5);
  return values;
}

void stage_energy(JobContext& job) {
  job.log("Computing KS 7-feature energy map...");
  auto& data = job.data;
  if (!data.beat_times.empty()) {
    // One spectrogram and one separation for the energy map and the flow
    // analyses; a song that cannot be separated ends the job here.
    data.song_spectra = std::make_shared<SongSpectra>(compute_song_spectra(*data.analysed_signal));
    data.energy =
        compute_energy_map_ks(*data.analysed_signal, *data.song_spectra, data.beat_times, job_log(job));
    // The flow analyses read only two curves of the magnitude: its memory goes back.
    release_magnitude(*data.song_spectra);
  } else {
    data.energy.clear();
  }
  // Without a measured energy map every beat counts as medium energy.
  if (data.energy.empty()) data.energy.assign(data.beat_times.size(), 0.5);
}

void stage_flow(JobContext& job) {
  job.log("Analyzing musical flow (build-up, drops, vocals)...");
  auto& data = job.data;
  const AudioSignal& song = *data.analysed_signal;
  const LogSink log = job_log(job);
  BuildupsAndDrops flow;
  if (data.song_spectra) {
    flow = detect_buildup_drops(song, *data.song_spectra, log);
    data.vocal = detect_vocal_probability_per_beat(song, *data.song_spectra, data.beat_times, log);
  } else {
    flow = detect_buildup_drops(song, log);
    data.vocal = detect_vocal_probability_per_beat(song, data.beat_times, log);
  }
  data.buildups = std::move(flow.buildup_ranges);
  data.drops = std::move(flow.drop_times);
  data.vocal = per_beat_or_neutral(std::move(data.vocal), data.beat_times.size());
  // Nothing after this stage reads the spectrogram but the sections, which
  // take its chroma: the rest of its memory goes back.
  if (data.song_spectra && data.song_spectra->chroma) {
    data.song_chroma = std::make_shared<const Eigen::MatrixXf>(std::move(*data.song_spectra->chroma));
  }
  data.song_spectra.reset();
}

void stage_randomize_energy(JobContext& job) {
  if (!job.settings.randomize_energy_var) return;
  auto& energy = job.data.energy;
  for (double& e : energy) e = std::clamp(e + job.rng.uniform(-0.25, 0.25), 0.0, 1.0);
  if (energy.empty()) {
    job.log("Energy randomized: no beats, nothing to change");
    return;
  }
  const auto [lowest, highest] = std::minmax_element(energy.begin(), energy.end());
  job.log(fmt::format("Energy randomized: {:.3f} → {:.3f}", *lowest, *highest));
}

void stage_markers(JobContext& job) {
  const auto& s = job.settings;
  job.data.markers =
      build_markers(job.data.bar_times, job.data.subdivision_times, job.data.section_moods,
                    {s.place_bar_markers_var, s.place_subdiv_markers_var, s.section_markers_var});
}

}  // namespace kestrun
