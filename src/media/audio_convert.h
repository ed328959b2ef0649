#pragma once

// Converting the song to WAV and cutting a segment of it, with ffmpeg.

#include <string>

#include "app/core/types.h"
#include "media/ff_tool.h"

namespace kestrun {

// The song's path up to its extension, followed by "_ks.wav".
std::string converted_wav_path(const std::string& song_path);

// The analysed audio's path up to its extension, followed by
// "_seg{start}-{end}.wav" with the bounds truncated to whole seconds.
std::string segment_file_path(const std::string& analysed_path, double start_s, double end_s);

// Converts the song to 44.1 kHz stereo WAV beside it (".wav" songs are used as
// they are). Returns the file to analyse and logs the outcome.
std::string convert_song_to_wav(const std::string& song_path, const ToolLocator& tools, const LogSink& log);

// Cuts [start, end] of the analysed audio to the segment file with ffmpeg;
// throws when ffmpeg fails.
void cut_segment(const std::string& analysed_path, double start_s, double end_s, const std::string& segment_path,
                 const ToolLocator& tools);

}  // namespace kestrun
