#include "analysis/beat_trackers.h"
#include "media/audio_decode.h"

namespace kestrun {

std::vector<double> classical_beat_times(const AudioSignal& signal) { return dsp::beat_track(signal).beat_times; }

dsp::BeatTrackResult track_beats_file(const std::string& path, const ToolLocator& tools) {
  return dsp::beat_track(decode_audio(path, kAnalysisSampleRate, tools));
}

}  // namespace kestrun
