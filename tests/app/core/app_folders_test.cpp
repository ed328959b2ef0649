/*
 * Builds a small folder tree on disk and checks which data folder is chosen for a program folder
 * inside it. A lookup gives the installed folder or nothing, and the function over it falls back
 * to the program folder itself, so each case checks both together. The last test asks about the
 * running test binary instead of the tree.
 */
#include "app/core/app_folders.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

#include "support/test_support.h"

namespace kestrun {
namespace {

namespace fs = std::filesystem;

// One file tree with an installed layout and the ways a folder can fail to be one.
class AppFoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Expected paths are built from root_ and compared as text, so links in the temporary path are
    // resolved first; otherwise equal folders could compare unequal.
    root_ = fs::canonical(dir_.path());
    fs::create_directories(root_ / "usr" / "bin");
    fs::create_directories(root_ / "usr" / "share" / "kestrun");
    fs::create_directory_symlink("usr/bin", root_ / "bin");  // as in a merged /usr
    fs::create_directories(root_ / "build" / "dev");
    fs::create_directories(root_ / "opt" / "bin");
    fs::create_directories(root_ / "opt" / "share" / "other");
    fs::create_directories(root_ / "odd" / "bin");
    fs::create_directories(root_ / "odd" / "share");
    // Here the right name exists but is a regular file, so a check for mere existence would
    // wrongly accept odd/bin.
    std::ofstream(root_ / "odd" / "share" / "kestrun") << "a file, not a folder\n";
  }

  test::TempDir dir_;
  fs::path root_;
};

TEST_F(AppFoldersTest, TheInstalledDataFolderWhenItExistsElseTheProgramsOwnFolder) {
  struct Case {
    std::string program_dir;               // relative to the tree
    std::optional<std::string> installed;  // relative to the tree
  };
  const Case cases[] = {
      {"usr/bin", "usr/share/kestrun"},
      {"usr/bin/", "usr/share/kestrun"},
      // ".." leaves the folder the link points to, as the system resolves it.
      {"bin", "usr/share/kestrun"},
      {"build/dev", std::nullopt},
      {"opt/bin", std::nullopt},
      {"odd/bin", std::nullopt},
      {"missing/bin", std::nullopt},
  };
  for (const auto& c : cases) {
    const fs::path program_dir = root_ / c.program_dir;
    const auto installed = installed_data_dir(program_dir);
    if (c.installed) {
      ASSERT_TRUE(installed.has_value()) << c.program_dir;
      EXPECT_EQ(*installed, root_ / *c.installed) << c.program_dir;
      EXPECT_EQ(app_data_dir(program_dir), root_ / *c.installed) << c.program_dir;
    } else {
      EXPECT_EQ(installed, std::nullopt) << c.program_dir;
      // The fallback returns the path as given, even for missing/bin, which was never created.
      EXPECT_EQ(app_data_dir(program_dir), program_dir) << c.program_dir;
    }
  }
}

TEST(AppFolders, AnUnknownProgramFolderHasNoInstalledDataFolder) {
  EXPECT_EQ(installed_data_dir(""), std::nullopt);
  EXPECT_EQ(app_data_dir(""), fs::path());
}

TEST(AppFolders, ThisProcessRunsFromItsBuildFolder) {
  const fs::path program_dir = running_program_dir();
  // Ties the test to a binary named test_core; renaming that target breaks it.
  EXPECT_TRUE(fs::is_regular_file(program_dir / "test_core")) << program_dir;
  EXPECT_EQ(app_data_dir(), program_dir);
}

}  // namespace
}  // namespace kestrun
