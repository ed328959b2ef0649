// The job's last stages: the closing line and the success event.

#include <cmath>

#include "app/core/numeric.h"
#include "app/core/text_format.h"
#include "pipeline/job_stages.h"

namespace kestrun {

void stage_done(JobContext& job) { job.log("\n✨ Done."); }

void stage_report_success(JobContext& job) {
  const long long seconds = round_half_even(job.data.analysed_duration_s);
  try {
    job.usage.report_event(
        "workflow_success",
        {{"output", "otio"}, {"fps", repr_real(job.data.timeline_fps)}, {"duration_s", seconds}});
  } catch (...) {
    // A failure to report is ignored.
  }
}

}  // namespace kestrun
