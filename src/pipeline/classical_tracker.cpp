/*
 * Wraps the dsp file tracker in a callable that owns its ToolLocator and returns only beat times.
 */
#include "analysis/dsp/beat_track.h"
#include "pipeline/beat_trackers.h"

namespace kestrun {

ClassicalBeatTracker make_classical_beat_tracker(ToolLocator tools) {
  return [tools = std::move(tools)](const std::string& audio_path) {
    return dsp::track_beats_file(audio_path, tools).beat_times;
  };
}

}  // namespace kestrun
