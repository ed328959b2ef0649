// The song's sections and their moods, when section markers or the
// mood-driven pattern choice ask for them.

#include <memory>

#include "analysis/section_moods.h"
#include "analysis/song_sections.h"
#include "pipeline/job_stages.h"

namespace kestrun {

namespace {

constexpr int kTargetSections = 5;

}  // namespace

void stage_sections(JobContext& job) {
  // The chroma kept for this stage goes, whether the stage runs or not.
  const std::shared_ptr<const Eigen::MatrixXf> chroma = std::move(job.data.song_chroma);
  if (!job.settings.auto_mood_var && !job.settings.section_markers_var) return;
  job.log("Detecting song sections + per-section mood...");
  const LogSink log = [&job](const std::string& line) { job.log(line); };
  const AudioSignal& song = *job.data.analysed_signal;
  job.data.sections = chroma ? detect_song_sections(song, kTargetSections, *chroma, log)
                             : detect_song_sections(song, kTargetSections, log);
  job.data.section_moods = detect_section_moods(song, job.data.sections, log);
}

}  // namespace kestrun
