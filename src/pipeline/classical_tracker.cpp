#include "app/core/errors.h"
#include "pipeline/beat_trackers.h"

namespace kestrun {

ClassicalBeatTracker make_classical_beat_tracker(ToolLocator) {
  return [](const std::string&) -> std::vector<double> {
    throw KestrunError("NotImplementedError", "the classical beat tracker is not part of this build yet");
  };
}

}  // namespace kestrun
