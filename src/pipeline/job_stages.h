#pragma once

// The stage functions of the generation job, in the order they run.

#include "pipeline/job_context.h"

namespace kestrun {

// The list itself when it has one value per beat, else 0.5 for every beat.
std::vector<double> per_beat_or_neutral(std::vector<double> values, std::size_t beat_count);

void stage_check_settings(JobContext& job);
void stage_header(JobContext& job);
void stage_probe_clips(JobContext& job);
void stage_sort_clips(JobContext& job);
void stage_timeline_rate(JobContext& job);
void stage_probe_song(JobContext& job);
void stage_beats(JobContext& job);
void stage_energy(JobContext& job);
void stage_flow(JobContext& job);
void stage_randomize_energy(JobContext& job);
void stage_bars(JobContext& job);
void stage_sections(JobContext& job);
void stage_markers(JobContext& job);
void stage_cut_pattern(JobContext& job);
void stage_refine_cuts(JobContext& job);
void stage_edit_sequence(JobContext& job);
void stage_keep_present_clips(JobContext& job);
void stage_output_path(JobContext& job);
void stage_write_timeline(JobContext& job);
void stage_outputs_in_place(JobContext& job);
void stage_hand_off(JobContext& job);
void stage_done(JobContext& job);
void stage_report_success(JobContext& job);

}  // namespace kestrun
