/*
 * Checks how the model cache setting is chosen and how the list of beat weights files follows from
 * it. The setting is read and written through an EnvAccess pair of functions, which the tests back
 * with a map in place of the real environment. The path lists are compared in order, because a
 * tracker built from one takes the first file that exists. The trackers are only asked whether
 * they are ready and which model they name, so files with placeholder text are enough.
 */
#include "analysis/model_cache.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "analysis/beat_trackers.h"
#include "support/test_support.h"

namespace kestrun {
namespace {

TEST(ModelCacheSetting, PointsAtTheBundledFolderUnlessTheUserSetIt) {
  test::TempDir dir;
  std::map<std::string, std::string> env;
  // Looks the key up with find because operator[] would insert an empty entry, and the check that
  // nothing was set would then fail.
  const EnvAccess access{[&](const std::string& k) -> std::optional<std::string> {
                           auto it = env.find(k);
                           return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
                         },
                         [&](const std::string& k, const std::string& v) { env[k] = v; }};

  apply_model_cache_setting(dir.path(), access);
  EXPECT_TRUE(env.empty());  // no bundled folder

  std::filesystem::create_directories(dir.path() / "model_cache");
  apply_model_cache_setting(dir.path(), access);
  EXPECT_EQ(env[kModelCacheEnv], (dir.path() / "model_cache").string());

  // Replaces the value the previous call stored, so the next call meets a setting that differs
  // from the bundled folder and has to leave it alone.
  env[kModelCacheEnv] = "/users/own/cache";
  apply_model_cache_setting(dir.path(), access);
  EXPECT_EQ(env[kModelCacheEnv], "/users/own/cache");
}

TEST(ModelCacheSetting, AnInstalledProgramUsesTheFolderInItsDataFolder) {
  test::TempDir dir;
  // Resolves symbolic links in the temporary path, so the expected paths are built from its real
  // location.
  const auto prefix = std::filesystem::canonical(dir.path());
  // Both folders exist, so the test shows that share/kestrun beside bin wins over a model_cache
  // next to the program.
  std::filesystem::create_directories(prefix / "bin" / "model_cache");  // not this one
  std::filesystem::create_directories(prefix / "share" / "kestrun" / "model_cache");
  std::map<std::string, std::string> env;
  // The getter reports every variable as unset, so no user setting stands in the way of the
  // bundled folder.
  apply_model_cache_setting(prefix / "bin",
                            {[](const std::string&) { return std::optional<std::string>(); },
                             [&](const std::string& k, const std::string& v) { env[k] = v; }});
  EXPECT_EQ(env[kModelCacheEnv], (prefix / "share" / "kestrun" / "model_cache").string());
  EXPECT_EQ(bundled_model_cache(prefix / "bin"), prefix / "share" / "kestrun" / "model_cache");
}

TEST(ModelCacheSetting, WeightsAreLookedForInTheSettingThenTheBundledFolderEachOnce) {
  const std::filesystem::path program = "/opt/kestrun";
  const auto bundled = program / "model_cache" / "beat_this" / "final0.ckpt";
  struct Case {
    std::optional<std::string> setting;
    std::vector<std::filesystem::path> expected;
  };
  // A user's folder comes before the bundled one, giving two candidates. When the setting names
  // the bundled folder itself, even with "./" or a trailing slash, the list keeps one.
  const Case cases[] = {
      {std::nullopt, {bundled}},
      {"", {bundled}},
      {"/users/own/cache", {"/users/own/cache/beat_this/final0.ckpt", bundled}},
      {"/opt/kestrun/model_cache", {bundled}},     // the setting as start-up makes it
      {"/opt/kestrun/./model_cache/", {bundled}},  // the same folder spelled otherwise
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting.value_or("(not set)"));
    EXPECT_EQ(beat_this_weight_candidates("final0", c.setting, program), c.expected);
  }
}

// The tracker can run when one candidate file exists (a folder of that name
// does not count) and DBN is not asked for.
TEST(ModelCacheSetting, TheTrackerIsReadyOnlyWithAWeightsFile) {
  test::TempDir dir;
  const std::filesystem::path file = dir.file("final0.ckpt");
  const std::filesystem::path folder = dir.file("folder.ckpt");
  // The temporary stream closes at the end of the statement, so the file is on disk before the
  // trackers look for it.
  std::ofstream(file) << "weights";
  std::filesystem::create_directory(folder);
  const std::filesystem::path missing = dir.file("missing.ckpt");
  // A missing first candidate does not stop the search: the second one makes the tracker ready.
  EXPECT_TRUE(BeatThisTracker("final0", false, {missing, file}).ready());
  EXPECT_FALSE(BeatThisTracker("final0", false, {missing, folder}).ready());
  EXPECT_FALSE(BeatThisTracker("final0", false, {}).ready());
  EXPECT_FALSE(BeatThisTracker("final0", true, {file}).ready());
}

TEST(ModelCacheSetting, ThePublishedFinal0ComesBeforeTheBundledWeights) {
  const std::filesystem::path program = "/opt/kestrun";
  const BeatWeightsFile cached_final0{"final0", program / "model_cache" / "beat_this" / "final0.ckpt"};
  const BeatWeightsFile bundled{kBundledBeatModel, program / "models" / "kestrun_beats_1.ckpt"};
  EXPECT_EQ(bundled_beat_weights(program), bundled.path);
  struct Case {
    std::optional<std::string> setting;
    std::vector<BeatWeightsFile> expected;
  };
  // A user's cache adds a third file in front. Both places for final0 come before the bundled
  // model, which is therefore the last resort.
  const Case cases[] = {
      {std::nullopt, {cached_final0, bundled}},
      {"/users/own/cache", {{"final0", "/users/own/cache/beat_this/final0.ckpt"}, cached_final0, bundled}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting.value_or("(not set)"));
    EXPECT_EQ(beat_this_weight_files(c.setting, program), c.expected);
  }
}

// The tracker names the model of the first file that exists: the one it runs.
TEST(ModelCacheSetting, TheTrackerNamesTheModelOfTheFirstFileThatExists) {
  test::TempDir dir;
  const std::filesystem::path program = dir.path();
  // The list is made once, before any of its files exist, and reused below. Only the files on disk
  // change between the checks, so the changing name comes from what exists when each tracker is
  // used.
  const auto files = beat_this_weight_files("/nonexistent", program);
  EXPECT_EQ(BeatThisTracker(false, files).model_name(), "");
  // An ofstream does not create missing folders, so the parent has to exist before the write.
  std::filesystem::create_directories(bundled_beat_weights(program).parent_path());
  std::ofstream(bundled_beat_weights(program)) << "weights";
  EXPECT_EQ(BeatThisTracker(false, files).model_name(), kBundledBeatModel);
  // The bundled file stays in place, so the name changes only because final0 stands earlier in the
  // list.
  const auto final0 = program / "model_cache" / "beat_this" / "final0.ckpt";
  std::filesystem::create_directories(final0.parent_path());
  std::ofstream(final0) << "weights";
  EXPECT_EQ(BeatThisTracker(false, files).model_name(), "final0");
  EXPECT_EQ(BeatThisTracker("final0", false, {final0}).model_name(), "final0");
}

}  // namespace
}  // namespace kestrun
