#include "analysis/model_cache.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "support/test_support.h"

namespace kestrun {
namespace {

TEST(ModelCacheSetting, PointsAtTheBundledFolderUnlessTheUserSetIt) {
  test::TempDir dir;
  std::map<std::string, std::string> env;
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

  env[kModelCacheEnv] = "/users/own/cache";
  apply_model_cache_setting(dir.path(), access);
  EXPECT_EQ(env[kModelCacheEnv], "/users/own/cache");
}

TEST(ModelCacheSetting, AnInstalledProgramUsesTheFolderInItsDataFolder) {
  test::TempDir dir;
  const auto prefix = std::filesystem::canonical(dir.path());
  std::filesystem::create_directories(prefix / "bin" / "model_cache");  // not this one
  std::filesystem::create_directories(prefix / "share" / "kestrun" / "model_cache");
  std::map<std::string, std::string> env;
  apply_model_cache_setting(prefix / "bin",
                            {[](const std::string&) { return std::optional<std::string>(); },
                             [&](const std::string& k, const std::string& v) { env[k] = v; }});
  EXPECT_EQ(env[kModelCacheEnv], (prefix / "share" / "kestrun" / "model_cache").string());
  EXPECT_EQ(bundled_model_cache(prefix / "bin"), prefix / "share" / "kestrun" / "model_cache");
}

}  // namespace
}  // namespace kestrun
