#include "analysis/beat_trackers.h"
#include "media/audio_decode.h"

namespace kestrun {

dsp::BeatTrackResult track_beats_file(const std::string& path, const ToolLocator& tools) {
  return dsp::beat_track(decode_audio(path, 22050, tools));
}

ClassicalBeatTracker make_classical_beat_tracker(ToolLocator tools) {
  return [tools = std::move(tools)](const std::string& audio_path) {
    return track_beats_file(audio_path, tools).beat_times;
  };
}

}  // namespace kestrun
