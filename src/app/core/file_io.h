#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrun {

// Writes `content` to a temporary file in the target's folder and renames it
// over `path`, so that a failed write never leaves a half-written file or
// loses the old one; a replaced file's permissions are kept. Only a new path
// or an existing regular file is written: a folder, device, FIFO or socket at
// `path` is left as it is. Throws KestrunError (os_error) naming the path on
// failure.
void write_file_atomically(const std::string& path, std::string_view content);

// What stands at `path` when it is neither absent nor a regular file, as words
// for a message: "a folder", "a device", "a FIFO (named pipe)", "a socket" or
// "a special file". Links are followed. Nothing for a regular file, for no
// file at all, and for a path that cannot be examined.
std::optional<std::string_view> non_file_kind(const std::string& path);

// True for an existing file that this user may not write, or whose
// permissions let nobody write it (a file marked read-only stays so even for
// an administrator).
bool is_read_only_file(const std::string& path);

// The bytes of a regular file of at most `max_bytes`, opened without
// blocking; nothing for anything else (a FIFO, a device, a folder), for a
// larger file, and when it cannot be read.
std::optional<std::string> read_small_regular_file(const std::string& path, std::size_t max_bytes);

// True when the operating system refuses this user to open the file for
// reading (its permissions, or those of a folder on its way); false when it
// opens, or fails for another reason (it does not exist).
bool read_permission_denied(const std::string& path);

// A file being written that is not finished yet: while the object lives, its
// path is on the list that remove_unfinished_files() clears. Finished files
// (renamed into place, or removed by their writer) leave the list when the
// object goes.
class UnfinishedFile {
 public:
  explicit UnfinishedFile(std::string path);
  ~UnfinishedFile();
  UnfinishedFile(const UnfinishedFile&) = delete;
  UnfinishedFile& operator=(const UnfinishedFile&) = delete;

 private:
  std::string path_;
};

// Removes every file still being written, for a program that is about to end
// before its writers finish (an interruption). Safe to call from any thread.
void remove_unfinished_files() noexcept;

// A file written in full beside its target, waiting to be put in its place:
// the two steps of write_file_atomically, apart. Until it is put in place its
// temporary file is unfinished; if it never is, the temporary file goes with
// the object.
class StagedFile {
 public:
  // Throws as write_file_atomically does.
  StagedFile(std::string path, std::string_view content);
  ~StagedFile();
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  void put_in_place();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string temp_;
  std::unique_ptr<UnfinishedFile> unfinished_;
  bool placed_ = false;
};

// The outputs of a run, written as they are ready and put in place together
// at its very end, so that an interrupted run leaves every earlier file as it
// was, and a finished one has every output new.
class OutputBatch {
 public:
  void add(const std::string& path, std::string_view content);
  // Renames every file into place, in the order added. An interruption that
  // arrives meanwhile waits for it (wait_for_outputs_in_place), and the run
  // then counts as finished.
  void put_all_in_place();

 private:
  std::vector<std::unique_ptr<StagedFile>> files_;
};

// For the handler of an interruption: waits while a run's outputs are being
// put in place, and says whether they are. Safe to call from any thread.
bool wait_for_outputs_in_place() noexcept;

}  // namespace kestrun
