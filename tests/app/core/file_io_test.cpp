/*
 * Writes into real temporary folders and checks that outputs appear whole or not at all. Single
 * files go through write_file_atomically, groups through OutputBatch, and paths still being
 * written are listed by UnfinishedFile until remove_unfinished_files clears them away. Results are
 * judged by reading the bytes back and by counting or listing folder entries, so a temporary file
 * left behind fails a test even when the contents are right.
 */
#include "app/core/file_io.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

#include "app/core/errors.h"
#include "support/test_support.h"

namespace kestrun {
namespace {

namespace fs = std::filesystem;

TEST(WriteFileAtomically, WritesAndReplacesLeavingNoTemporaryFiles) {
  test::TempDir dir;
  const std::string path = dir.file("timeline é.otio");
  // The permissions checked below depend on the process's umask, so it is fixed for both writes
  // and put back after them: 0666 without the bits of 022 is 0644, read and write for the owner
  // and read for the others.
  const mode_t old_mask = ::umask(022);
  write_file_atomically(path, "first");
  write_file_atomically(path, "second");
  ::umask(old_mask);

  EXPECT_EQ(test::read_bytes(path), "second");
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  // The iterator also returns hidden entries, so a count of 1 rules out a leftover temporary under
  // any name.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(WriteFileAtomically, AFailedWriteNamesThePathAndKeepsNothing) {
  test::TempDir dir;
  // The parent folder is never created, so the write has to fail; the folder check at the end also
  // shows that the parent was not made on the way.
  const std::string path = dir.file("missing folder/out.otio");
  try {
    write_file_atomically(path, "text");
    FAIL() << "expected a failure";
  } catch (const KestrunError& error) {
    EXPECT_NE(std::string(error.what()).find(path), std::string::npos) << error.what();
  }
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// Only a new path or a regular file is written: whatever else stands at the
// path, itself or behind a link, stays as it was and no temporary is left.
TEST(WriteFileAtomically, LeavesAFifoAFolderAndWhatALinkReachesAsTheyAre) {
  test::TempDir dir;
  ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0600), 0);
  // The link has an ordinary file name, but its expected kind is that of the pipe behind it: the
  // check has to follow links.
  fs::create_symlink(dir.file("pipe"), dir.file("link to pipe.json"));
  fs::create_directory(dir.file("folder.otio"));
  const struct {
    const char* name;
    const char* kind;
  } cases[] = {{"pipe", "a FIFO (named pipe)"},
               {"link to pipe.json", "a FIFO (named pipe)"},
               {"folder.otio", "a folder"}};
  for (const auto& c : cases) {
    const std::string path = dir.file(c.name);
    EXPECT_EQ(non_file_kind(path), c.kind) << c.name;
    try {
      // A plain open of a FIFO for writing waits for a reader, and none exists here, so a write
      // that skipped the check could hang instead of failing.
      write_file_atomically(path, "text");
      ADD_FAILURE() << c.name << " was written";
    } catch (const KestrunError& error) {
      EXPECT_NE(std::string(error.what()).find(std::string(c.kind) + ", not a file"), std::string::npos)
          << error.what();
    }
  }
  EXPECT_TRUE(fs::is_fifo(dir.file("pipe")));
  // is_symlink looks at the link itself, while is_fifo follows links. Together they show that
  // neither the link nor its target was replaced by a regular file.
  EXPECT_TRUE(fs::is_symlink(dir.file("link to pipe.json")));
  EXPECT_TRUE(fs::is_empty(dir.file("folder.otio")));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 3);
  EXPECT_EQ(non_file_kind("/dev/null"), "a device");
  // A path where nothing stands has no kind to object to, which is what lets new files be written.
  EXPECT_EQ(non_file_kind(dir.file("nothing here")), std::nullopt);
}

// Sorted because directory_iterator gives no fixed order and the callers compare whole lists.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The outputs of a run: nothing changes until they all go into place; a run
// that stops before (dropped, or interrupted) leaves the earlier files and no
// temporary ones.
TEST(OutputBatch, PutsItsFilesInPlaceTogetherOrNotAtAll) {
  const struct {
    const char* name;
    bool put_in_place;
    bool interrupted;
  } cases[] = {{"finished", true, false},
               {"dropped before the end", false, false},
               {"interrupted before the end", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const test::TempDir dir;
    std::ofstream(dir.file("song.otio")) << "earlier timeline";
    std::ofstream(dir.file("report.json")) << "earlier report";
    {
      // The inner scope ends the batch before the final checks, so they see what its destructor
      // leaves behind when put_all_in_place was not called.
      OutputBatch outputs;
      outputs.add(dir.file("song.otio"), "new timeline");
      outputs.add(dir.file("report.json"), "new report");
      // Both outputs are added by now, yet the earlier contents must still be readable under the
      // final names.
      EXPECT_EQ(test::read_bytes(dir.file("song.otio")), "earlier timeline");
      EXPECT_EQ(test::read_bytes(dir.file("report.json")), "earlier report");
      // The cleanup runs while the batch is still alive, so the batch is then destroyed with its
      // temporary files already gone.
      if (c.interrupted) remove_unfinished_files();
      if (c.put_in_place) outputs.put_all_in_place();
    }
    EXPECT_EQ(test::read_bytes(dir.file("song.otio")), c.put_in_place ? "new timeline" : "earlier timeline");
    EXPECT_EQ(test::read_bytes(dir.file("report.json")), c.put_in_place ? "new report" : "earlier report");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"report.json", "song.otio"}));
  }
  EXPECT_TRUE(wait_for_outputs_in_place()) << "a run's outputs were put in place above";
}

TEST(OutputBatch, RefusesWhatIsNotAFileBeforeWritingAnything) {
  const test::TempDir dir;
  fs::create_directories(dir.path() / "folder.json");
  OutputBatch outputs;
  outputs.add(dir.file("song.otio"), "new timeline");
  EXPECT_THROW(outputs.add(dir.file("folder.json"), "report"), KestrunError);
  // The temporary file stands in the same folder as its target, and song.otio itself does not
  // exist yet.
  EXPECT_EQ(names_in(dir.path()).size(), 2U) << "the folder and the first file's temporary file";
}

TEST(UnfinishedFiles, OnlyFilesStillBeingWrittenAreRemoved) {
  const test::TempDir dir;
  const std::string finished = dir.file("finished.otio");
  const std::string unfinished = dir.file("unfinished.tmp");
  const std::string written_twice = dir.file("twice.tmp");
  {
    // The entry lasts as long as this object. It ends with the block, so the finished file is off
    // the list before the cleanup runs.
    const UnfinishedFile writing(finished);
    std::ofstream(finished) << "done";
  }
  const UnfinishedFile writing(unfinished);
  std::ofstream(unfinished) << "half";
  // The same path listed by two writers stays listed until both are done.
  const UnfinishedFile first(written_twice);
  { const UnfinishedFile second(written_twice); }
  std::ofstream(written_twice) << "half";

  // At this point unfinished.tmp and twice.tmp are listed and finished.otio is not. The objects
  // that listed the two files outlive this call, so they are destroyed after their entries were
  // cleared.
  remove_unfinished_files();
  EXPECT_TRUE(fs::exists(finished));
  EXPECT_FALSE(fs::exists(unfinished));
  EXPECT_FALSE(fs::exists(written_twice));
  write_file_atomically(finished, "again");  // the list is empty and usable again
  EXPECT_EQ(test::read_bytes(finished), "again");
}

}  // namespace
}  // namespace kestrun
