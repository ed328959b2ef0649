// What a run leaves that outlives it or leaves the machine: the ASCII aliases
// that the timeline's media are found through, a picture under the whole
// song, and failure events that name none of the user's folders.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/telemetry/telemetry_test_support.h"
#include "cli/case_table.h"

namespace kestrun {
namespace {

namespace fs = std::filesystem;
using test::CliCase;
using test::UserFolder;

// A song of clicks at 120 BPM, so that the job finds beats and cuts.
std::string click_song(const UserFolder& t, double seconds = 4.0) {
  const std::string song = t.file("clicks.wav");
  test::make_expr_wav(song, "0.8*sin(2*PI*1000*t)*exp(-40*mod(t\\,0.5))", seconds);
  return song;
}

nlohmann::json written_timeline(const UserFolder& t, const std::string& name) {
  std::ifstream in(t.file("out/" + name));
  return nlohmann::json::parse(in);
}

const nlohmann::json& track_of(const nlohmann::json& timeline, const std::string& kind) {
  for (const auto& track : timeline["tracks"]["children"]) {
    if (track["kind"] == kind) return track;
  }
  ADD_FAILURE() << "no " << kind << " track";
  static const nlohmann::json none = nlohmann::json::object();
  return none;
}

double seconds_of(const nlohmann::json& time) {
  return time["value"].get<double>() / time["rate"].get<double>();
}

// The picture's and the music's lengths in seconds.
double picture_seconds(const nlohmann::json& timeline) {
  double total = 0.0;
  for (const auto& clip : track_of(timeline, "Video")["children"])
    total += seconds_of(clip["source_range"]["duration"]);
  return total;
}

double music_seconds(const nlohmann::json& timeline) {
  return seconds_of(track_of(timeline, "Audio")["children"][0]["source_range"]["duration"]);
}

// Every media path the timeline names, without "file://".
std::vector<std::string> media_paths(const nlohmann::json& timeline) {
  std::vector<std::string> paths;
  for (const auto& track : timeline["tracks"]["children"]) {
    for (const auto& clip : track["children"]) {
      const std::string url =
          clip["media_references"][clip["active_media_reference_key"].get<std::string>()]["target_url"];
      paths.push_back(url.substr(std::string("file://").size()));
    }
  }
  return paths;
}

// A copy of the user's clip under a name that is not ASCII, in a folder that
// cannot hold ".ks_links": one whose path is not ASCII either.
std::string clip_in_a_non_ascii_folder(const UserFolder& t) {
  fs::create_directories(t.file("Matrimonio Rossì"));
  fs::copy_file(t.file("good.mp4"), t.file("Matrimonio Rossì/été.mp4"));
  return t.file("Matrimonio Rossì/été.mp4");
}

// Every media path of the timeline lies in `folder` and reaches `media`.
void media_linked_from(const UserFolder& t, const std::string& folder, const std::string& media) {
  bool found = false;
  for (const auto& path : media_paths(written_timeline(t, "kestrun_clicks.otio"))) {
    if (path.ends_with("/clicks.wav")) continue;  // the song, ASCII as it is
    found = true;
    EXPECT_EQ(fs::path(path).parent_path(), fs::path(t.file(folder))) << path;
    EXPECT_TRUE(fs::equivalent(path, media)) << path;
  }
  EXPECT_TRUE(found);
  EXPECT_FALSE(fs::exists(t.file("Matrimonio Rossì/.ks_links")));
}

const std::vector<CliCase> kAliasCases = {
    {"NonAsciiClipLinkedFromTheUsersDataFolder",
     [](const UserFolder& t) {
       return std::vector<std::string>{"--song",    click_song(t), "--clips", clip_in_a_non_ascii_folder(t),
                                       "--out-dir", t.file("out")};
     },
     0,
     "/data/KestrunFree/media_links/ete_",
     {"XDG_DATA_HOME={folder}/data"},
     {},
     [](const UserFolder& t) {
       media_linked_from(t, "data/KestrunFree/media_links", t.file("Matrimonio Rossì/été.mp4"));
     }},
    {"NonAsciiClipLinkedFromTheDefaultDataFolder",
     [](const UserFolder& t) {
       return std::vector<std::string>{"--song",    click_song(t), "--clips", clip_in_a_non_ascii_folder(t),
                                       "--out-dir", t.file("out")};
     },
     0,
     "ASCII alias for Resolve: ",
     {"XDG_DATA_HOME=", "HOME={folder}/home"},
     {},
     [](const UserFolder& t) {
       media_linked_from(t, "home/.local/share/KestrunFree/media_links", t.file("Matrimonio Rossì/été.mp4"));
     }},
    {"NonAsciiSongWhoseFolderCannotHoldAliases",
     [](const UserFolder& t) {
       // As on a camera card that cannot be written: ".ks_links" cannot be made.
       fs::rename(click_song(t), t.file("canción.wav"));
       test::write_text(t.file(".ks_links"), "not a folder");
       return std::vector<std::string>{"--song",           t.file("canción.wav"), "--clips",
                                       t.file("good.mp4"), "--out-dir",           t.file("out")};
     },
     0,
     "/data/KestrunFree/media_links/cancion_",
     {"XDG_DATA_HOME={folder}/data"},
     {},
     [](const UserFolder& t) {
       const auto paths = media_paths(written_timeline(t, "kestrun_canción.otio"));
       ASSERT_FALSE(paths.empty());
       const std::string& song = paths.back();  // the music clip comes last
       EXPECT_EQ(fs::path(song).parent_path(), fs::path(t.file("data/KestrunFree/media_links")));
       EXPECT_TRUE(fs::equivalent(song, t.file("canción.wav")));
     }},
};

const std::vector<CliCase> kPictureCases = {
    {"SingleUseClipRunsToTheEndOfTheMusic",
     [](const UserFolder& t) {
       test::make_video(t.file("long.mp4"), "25", 5.0);
       return std::vector<std::string>{"--song",           click_song(t), "--clips",   t.file("good.mp4"),
                                       t.file("long.mp4"), "--unique",    "--out-dir", t.file("out")};
     },
     0,
     "✨ Done.",
     {},
     {},
     [](const UserFolder& t) {
       const auto timeline = written_timeline(t, "kestrun_clicks.otio");
       EXPECT_DOUBLE_EQ(music_seconds(timeline), 4.0);
       EXPECT_NEAR(picture_seconds(timeline), 4.0, 1e-9);
     }},
    {"SingleUseClipsTooShortForTheSongAreAWarning",
     [](const UserFolder& t) {
       test::make_video(t.file("three.mp4"), "25", 3.0);
       return std::vector<std::string>{"--song",   click_song(t), "--clips",    t.file("three.mp4"),
                                       "--unique", "--out-dir",   t.file("out")};
     },
     0,
     "⚠ The picture ends 2.00 s before the music: every clip is used once and none is left for it",
     {},
     {},
     [](const UserFolder& t) {
       EXPECT_NEAR(picture_seconds(written_timeline(t, "kestrun_clicks.otio")), 2.0, 1e-9);
     }},
    {"LastCutRunsToTheEndOfTheMusic",
     [](const UserFolder& t) {
       // The clip has frames to spare after its last stretch.
       test::make_video(t.file("long.mp4"), "25", 10.0);
       return std::vector<std::string>{"--song",           click_song(t), "--clips",
                                       t.file("long.mp4"), "--out-dir",   t.file("out")};
     },
     0,
     "✨ Done.",
     {},
     {},
     [](const UserFolder& t) {
       const auto timeline = written_timeline(t, "kestrun_clicks.otio");
       EXPECT_GE(track_of(timeline, "Video")["children"].size(), 2U);
       EXPECT_NEAR(picture_seconds(timeline), music_seconds(timeline), 1e-9);
     }},
};

class MediaAliases : public ::testing::TestWithParam<CliCase> {};
TEST_P(MediaAliases, OutliveTheRunInTheUsersOwnFolders) { test::check_cli_case(GetParam()); }
INSTANTIATE_TEST_SUITE_P(Cases, MediaAliases, ::testing::ValuesIn(kAliasCases), test::cli_case_name);

class PictureUnderTheSong : public ::testing::TestWithParam<CliCase> {};
TEST_P(PictureUnderTheSong, LastsAsLongAsTheMusicOrSaysWhyNot) { test::check_cli_case(GetParam()); }
INSTANTIATE_TEST_SUITE_P(Cases, PictureUnderTheSong, ::testing::ValuesIn(kPictureCases), test::cli_case_name);

// A failed run whose error names the user's folders, and the names that must
// not leave the machine with its "workflow_fail" event.
struct FailureCase {
  std::string name;
  // Makes the case's files and returns the arguments after "generate".
  std::function<std::vector<std::string>(const UserFolder&)> setup;
  std::vector<std::string> private_names;
  std::string error;  // the start of the error line, which keeps the paths
};

// A song that ffmpeg cannot decode, in `folder` (made if need be).
std::string damaged_song(const UserFolder& t, const std::string& folder) {
  fs::create_directories(t.file(folder));
  test::write_text(t.file(folder + "/song.mp3"), "not audio");
  return t.file(folder + "/song.mp3");
}

const std::vector<FailureCase> kFailureCases = {
    {"DamagedSongInAClientsFolder",
     [](const UserFolder& t) {
       const std::string song = damaged_song(t, "Matrimonio Rossi");
       fs::copy_file(t.file("good.mp4"), t.file("Matrimonio Rossi/a.mp4"));
       return std::vector<std::string>{"--song", song, "--clips", t.file("Matrimonio Rossi/a.mp4")};
     },
     {"Matrimonio", "Rossi"},
     "❌ ERROR: cannot decode audio file \"{folder}/Matrimonio Rossi/song.mp3\""},
    {"SongClipsAndOutputInFoldersOfTheirOwn",
     [](const UserFolder& t) {
       const std::string song = damaged_song(t, "Audio/Matrimonio Rossi");
       fs::create_directories(t.file("Sposi Bianchi"));
       fs::copy_file(t.file("good.mp4"), t.file("Sposi Bianchi/a.mp4"));
       fs::create_directories(t.file("Consegna Verdi"));
       return std::vector<std::string>{
           "--song", song, "--clips", t.file("Sposi Bianchi/a.mp4"), "--out-dir", t.file("Consegna Verdi")};
     },
     {"Matrimonio", "Rossi", "Bianchi", "Verdi"},
     "❌ ERROR: cannot decode audio file \"{folder}/Audio/Matrimonio Rossi/song.mp3\""},
};

class FailureEvent : public ::testing::TestWithParam<FailureCase> {};

// The command line writes every event it would send to its diagnostic log,
// which --verbose shows on standard error.
TEST_P(FailureEvent, NamesNoneOfTheUsersFolders) {
  const FailureCase& c = GetParam();
  const UserFolder user;
  std::vector<std::string> args = c.setup(user);
  args.insert(args.begin(), "generate");
  args.push_back("--verbose");
  const auto run = test::run_cli_env(args);
  EXPECT_EQ(run.exit_code, 1) << run.out << run.err;

  std::string error = c.error;
  error.replace(error.find("{folder}"), std::string_view("{folder}").size(), user.path().string());
  EXPECT_NE(run.out.find(error), std::string::npos) << run.out;  // the log keeps the paths

  const auto at = run.err.find("usage event workflow_fail ");
  ASSERT_NE(at, std::string::npos) << run.err;
  const std::string event = run.err.substr(at, run.err.find('\n', at) - at);
  EXPECT_NE(event.find("\\\"<folder>/song.mp3\\\""), std::string::npos) << event;
  EXPECT_EQ(event.find(user.path().string()), std::string::npos) << event;
  for (const auto& name : c.private_names)
    EXPECT_EQ(event.find(name), std::string::npos) << name << ": " << event;
}

INSTANTIATE_TEST_SUITE_P(Cases, FailureEvent, ::testing::ValuesIn(kFailureCases),
                         [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// A preference file whose "enabled" is a word that says no: the run sends
// no event to the service (here one on this machine); the control case does.
struct PreferenceCase {
  std::string name;
  std::string preference;  // the content of telemetry.json
  bool sends_events;
};

const std::vector<PreferenceCase> kPreferenceCases = {
    {"EnabledFalseInQuotes", R"({"enabled": "false"})", false},
    {"EnabledOff", R"({"enabled": "off"})", false},
    {"EnabledNoWithCapitalAndBlanks", R"({"enabled": " No "})", false},
    {"EnabledZeroInQuotes", R"({"enabled": "0"})", false},
    {"EnabledTrueSendsEvents", R"({"enabled": "true"})", true},
};

// The test service's certificates, made once per process.
const test::TestPki& service_pki() {
  static const test::TestPki pki;
  return pki;
}

class TelemetryPreference : public ::testing::TestWithParam<PreferenceCase> {};

TEST_P(TelemetryPreference, AWordThatSaysNoTurnsEventsOff) {
  const PreferenceCase& c = GetParam();
  const UserFolder user;
  fs::create_directories(user.file("config/KestrunFree"));
  test::write_text(user.file("config/KestrunFree/telemetry.json"), c.preference);
  const test::TestServer server(service_pki(), {});
  const auto run = test::run_cli_env(
      {"generate", "--song", user.file("song.wav"), "--out-dir", user.file("out")},
      {"XDG_CONFIG_HOME=" + user.file("config"), "KESTRUN_TELEMETRY_ORIGIN=" + server.origin(),
       "KESTRUN_CA_BUNDLE=" + service_pki().ca_bundle()});
  EXPECT_NE(run.exit_code, 2) << run.err;
  std::size_t events = 0;
  for (const auto& request : server.requests()) {
    if (request["path"] == "/event") ++events;
  }
  if (c.sends_events) {
    EXPECT_GT(events, 0U) << run.out << run.err;
  } else {
    EXPECT_EQ(events, 0U) << run.out << run.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, TelemetryPreference, ::testing::ValuesIn(kPreferenceCases),
                         [](const ::testing::TestParamInfo<PreferenceCase>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace kestrun
