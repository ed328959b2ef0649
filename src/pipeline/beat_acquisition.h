#pragma once

// From the song to the beat times: conversion to WAV, beat tracking with its
// fallback, the song segment, the tempo line and the beat grid.

#include <optional>
#include <string>
#include <vector>

#include "pipeline/job_context.h"

namespace kestrun {

// The song's path up to its extension, followed by "_ks.wav".
std::string converted_wav_path(const std::string& song_path);

// The analysed audio's path up to its extension, followed by
// "_seg{start}-{end}.wav" with the bounds truncated to whole seconds.
std::string segment_file_path(const std::string& analysed_path, double start_s, double end_s);

// Converts the song to 44.1 kHz stereo WAV beside it (".wav" songs are used as
// they are). Returns the file to analyse and logs the outcome.
std::string convert_song_to_wav(const std::string& song_path, const ToolLocator& tools,
                                const LogSink& log);

// Neural tracking with the classical fallback; logs its lines.
TrackedBeats acquire_beats(const std::string& analysed_path, NeuralBeatTracker& neural,
                           const ClassicalBeatTracker& classical, const LogSink& log);

// A segment is used when it does not cover the whole song (0.3 s of slack at
// both ends) and ends after it starts.
bool segment_is_used(double start_s, double end_s, double full_length_s);

// Keeps the times in [start, end) and makes them count from start.
std::vector<double> times_in_segment(const std::vector<double>& times, double start_s, double end_s);

// Cuts [start, end] of the analysed audio to the segment file with ffmpeg;
// throws when ffmpeg fails.
void cut_segment(const std::string& analysed_path, double start_s, double end_s,
                 const std::string& segment_path, const ToolLocator& tools);

// Bar starts: the beats at positions 0, b, 2b, ... for "b/4".
std::vector<double> bar_times_for(const std::vector<double>& beat_times, const std::string& time_signature);

// Job stages.
void stage_beats(JobContext& job);
void stage_bars(JobContext& job);

}  // namespace kestrun
