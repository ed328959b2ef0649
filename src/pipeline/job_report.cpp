/*
 * Builds the job report as one JSON object, from the settings and from the working data the stages
 * left behind. The settings part is driven by the SETTINGS table, while the data part is written
 * out key by key, so a new JobData member appears only when it is added here. Members such as
 * segment, bar_origin and detected_fps are not written.
 */
#include <nlohmann/json.hpp>

#include "app/core/settings.h"
#include "pipeline/job_context.h"

namespace kestrun {

namespace {

// The kind decides which member pointer of the descriptor is read. The two path kinds use no
// pointer: they read audio_path and clips_files directly, so a second setting of either kind would
// report the same value as the first.
nlohmann::json setting_json(const SettingDescriptor& setting, const GenerationSettings& s) {
  switch (setting.kind) {
    case SettingKind::path:
      return s.audio_path ? nlohmann::json(*s.audio_path) : nlohmann::json(nullptr);
    case SettingKind::path_list:
      return s.clips_files;
    case SettingKind::choice:
      return std::string(setting.choice.key(s));
    case SettingKind::real:
      return s.*setting.real;
    case SettingKind::optional_real: {
      const std::optional<double>& value = s.*setting.optional_real;
      return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
    }
    case SettingKind::boolean:
      return s.*setting.boolean;
  }
  // Reached only by a kind that has no case above; its setting is then written as null.
  return nullptr;
}

nlohmann::json settings_json(const GenerationSettings& s) {
  nlohmann::json settings = nlohmann::json::object();
  for (const auto& setting : SETTINGS) settings[std::string(setting.field)] = setting_json(setting, s);
  return settings;
}

// The grid's period, phase and fit in seconds, whether it replaced the
// beats, and the detected beats that stand in for it where the song's last
// beats leave it; null when no grid was tried.
nlohmann::json grid_json(const std::optional<GridFit>& grid) {
  if (!grid) return nullptr;
  // Each inner pair starts with a string, so the JSON library makes this an object rather than an
  // array.
  return {{"period_s", grid->period_s},
          {"phase_s", grid->phase_s},
          {"fit_s", grid->error_s},
          {"accepted", grid->accepted},
          {"ending", grid->ending}};
}

}  // namespace

// Works on whatever the job has filled in so far: lists not yet computed come out as empty arrays,
// and output_path as null until it is chosen.
nlohmann::json job_report_json(const GenerationSettings& settings, const JobData& data) {
  nlohmann::json clips = nlohmann::json::array();
  for (const auto& c : data.clips) {
    clips.push_back({{"path", c.path}, {"frames", c.frames}, {"clip_fps", c.clip_fps}});
  }
  nlohmann::json entries = nlohmann::json::array();
  for (const auto& e : data.edit_entries) {
    entries.push_back({{"path", e.path},
                       {"startFrame", e.startFrame},
                       {"endFrame", e.endFrame},
                       {"clip_fps", e.clip_fps},
                       {"timeline_frames", e.timeline_frames}});
  }
  nlohmann::json markers = nlohmann::json::array();
  for (const auto& m : data.markers) {
    markers.push_back({{"time", m.time}, {"color", m.color}, {"name", m.name}});
  }
  nlohmann::json sections = nlohmann::json::array();
  // Two numbers in braces become an array, not an object: a section from 0 to 12.5 s is written as
  // [0.0, 12.5]. The build-ups below take the same form.
  for (const auto& s : data.sections) sections.push_back({s.start, s.end});
  nlohmann::json section_moods = nlohmann::json::array();
  for (const auto& s : data.section_moods) {
    nlohmann::json record = {
        {"start", s.start}, {"end", s.end}, {"mood", s.mood}, {"confidence", s.confidence}};
    // A record without scores (a section too short to analyse) has no key.
    if (!s.scores.empty()) record["scores"] = s.scores;
    section_moods.push_back(std::move(record));
  }
  nlohmann::json buildups = nlohmann::json::array();
  for (const auto& [start, end] : data.buildups) buildups.push_back({start, end});

  // Some keys differ from their members: buildups is written as buildup_ranges and drops as
  // drop_times. The library keeps object keys sorted, so the order here does not show in the
  // output.
  nlohmann::json report = {
      {"settings", settings_json(settings)},
      {"clips", clips},
      {"timeline_fps", data.timeline_fps},
      {"song_duration_s", data.song_duration_s},
      {"analysed_audio", data.analysed_audio},
      {"analysed_duration_s", data.analysed_duration_s},
      {"beat_model", data.beat_model},
      {"standard_beat_times", data.standard_beat_times},
      {"detected_beat_times", data.detected_beat_times},
      {"grid", grid_json(data.grid)},
      {"beat_times", data.beat_times},
      {"downbeat_times", data.downbeat_times},
      {"bar_times", data.bar_times},
      {"subdivision_times", data.subdivision_times},
      {"beat_frames", data.beat_frames},
      {"upbeat_frames", data.upbeat_frames},
      {"bar_frames", data.bar_frames},
      {"energy", data.energy},
      {"vocal", data.vocal},
      {"buildup_ranges", buildups},
      {"drop_times", data.drops},
      {"sections", sections},
      {"section_moods", section_moods},
      {"markers", markers},
      {"pattern_cut_frames", data.pattern_cut_frames},
      {"cut_frames", data.cut_frames},
      {"edit_entries", entries},
      {"output_path", data.output_path ? nlohmann::json(*data.output_path) : nlohmann::json(nullptr)},
  };
  // The key is left out when the per-bar choice did not run, which keeps that case apart from an
  // empty list.
  if (data.bar_patterns) report["bar_patterns"] = *data.bar_patterns;
  return report;
}

}  // namespace kestrun
