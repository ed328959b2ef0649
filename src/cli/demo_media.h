#pragma once

#include <string>
#include <vector>

#include "media/ff_tool.h"

namespace kestrun {

struct DemoMedia {
  std::string song;
  std::vector<std::string> clips;
};

// Makes a 30-second song with a clear beat and six short clips with
// ffmpeg's generators in `folder` (created when missing): different shooting
// times, one with an embedded start timecode, one at another frame rate.
// Throws KestrunError when ffmpeg fails.
DemoMedia make_demo_media(const std::string& folder, const ToolLocator& tools);

}  // namespace kestrun
