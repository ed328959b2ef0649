#pragma once

// The stage functions of the generation job, in the order they run.

#include "pipeline/job_context.h"

namespace kestrun {

void stage_header(JobContext& job);
void stage_probe_clips(JobContext& job);
void stage_sort_clips(JobContext& job);
void stage_timeline_rate(JobContext& job);
void stage_probe_song(JobContext& job);
void stage_done(JobContext& job);
void stage_report_success(JobContext& job);

}  // namespace kestrun
