#pragma once

// Value types shared by the generation job, the analyses, the export and the window.

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/core/choices.h"

namespace kestrun {

// Receives one line for the log pane. May be called from any thread.
using LogSink = std::function<void(const std::string&)>;

// Everything the generation job reads, with the defaults of a fresh start.
// Each setting is described once, in SETTINGS (app/core/settings.h), which
// the command line, the window, the report and the job seed are made from.
struct GenerationSettings {
  std::optional<std::string> audio_path;
  std::vector<std::string> clips_files;
  CutPattern pattern_var = CutPattern::energy_map;
  ClipOrder clip_order_var = ClipOrder::sequential;
  bool unique_var = false;
  double sensitivity_var = 0.5;
  double trim_start_var = 0.0;  // seconds
  double trim_end_var = 0.0;    // seconds
  bool humanize_var = false;
  double humanize_intensity_var = 1.0;
  TimelineRate timeline_fps_var = TimelineRate::automatic;
  TimeSignature ts_var = TimeSignature::four_four;
  Subdivision subdiv_var = Subdivision::quarter;
  bool place_bar_markers_var = true;
  bool place_subdiv_markers_var = true;
  bool section_markers_var = true;
  bool randomize_energy_var = false;
  bool auto_mood_var = false;
  bool per_bar_dynamic_var = false;
  bool auto_open_var = true;
  double audio_seg_start_var = 0.0;  // seconds
  double audio_seg_end_var = 60.0;   // seconds
  // Corrections of the tracked beats; they belong to the song chosen.
  TempoScale tempo_scale_var = TempoScale::unchanged;
  BeatShift beat_shift_var = BeatShift::none;
  std::optional<double> first_downbeat_var;  // seconds from the start of the song
  bool bars_from_downbeats_var = false;
  std::optional<double> bpm_var;  // a tempo the user gives, for a grid of that period
};

// Puts the corrections of the beats back to none, as for a newly chosen song.
void clear_beat_corrections(GenerationSettings& settings);

// One input clip as probed.
struct ClipInfo {
  std::string path;
  long long frames = 0;    // total frame count, 0 when unknown
  double clip_fps = 30.0;  // always within 10..120 after a probe
};

// One stretch of one clip on the video track. Source frames are at the clip's
// own rate, end exclusive; entries abut from timeline frame 0.
struct EditEntry {
  std::string path;
  long long startFrame = 0;
  long long endFrame = 0;
  double clip_fps = 0.0;
  long long timeline_frames = 0;
};

// One marker on the timeline; time counts from the start of the analysed audio.
struct TimelineMarker {
  double time = 0.0;  // seconds
  std::string color;  // "Yellow", "Red" or "Green"
  std::string name;
};

// One song section with its mood.
struct SectionMood {
  double start = 0.0;  // seconds
  double end = 0.0;    // seconds
  std::string mood;
  double confidence = 0.0;
  std::map<std::string, double> scores;
};

// Frame rates a timeline may have, in order of preference for ties.
inline constexpr std::array<double, 8> STANDARD_FPS = {23.976, 24.0, 25.0, 29.97, 30.0, 50.0, 59.94, 60.0};

// Mood keys; their order also breaks ties.
inline constexpr std::array<const char*, 6> MOOD_KEYS = {"energetic", "aggressive",  "epic",
                                                         "happy",     "melancholic", "calm"};

}  // namespace kestrun
