// Stages between the beat grid and the cut frames: per-beat measures of the
// song and the markers.

#include <algorithm>

#include <fmt/format.h>

#include "pipeline/job_stages.h"
#include "pipeline/markers.h"

namespace kestrun {

std::vector<double> per_beat_or_neutral(std::vector<double> values, std::size_t beat_count) {
  if (values.size() != beat_count) return std::vector<double>(beat_count, 0.5);
  return values;
}

void stage_energy(JobContext& job) {
  // Without a measured energy map every beat counts as medium energy.
  job.data.energy = per_beat_or_neutral(std::move(job.data.energy), job.data.beat_times.size());
}

void stage_flow(JobContext& job) {
  job.data.vocal = per_beat_or_neutral(std::move(job.data.vocal), job.data.beat_times.size());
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
  job.data.markers = build_markers(job.data.bar_times, job.data.subdivision_times, job.data.section_moods,
                                   {s.place_bar_markers_var, s.place_subdiv_markers_var, s.section_markers_var});
}

}  // namespace kestrun
