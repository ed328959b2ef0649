#include "app/core/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "app/core/errors.h"

namespace kestrun {

namespace {

[[noreturn]] void fail(const std::string& path, int error) {
  throw KestrunError(ErrorKind::os_error, fmt::format("cannot write \"{}\": {}", path, std::strerror(error)));
}

// The paths of the files being written now.
struct UnfinishedFiles {
  std::mutex mutex;
  std::multiset<std::string> paths;
};

// Never destroyed: the thread that handles an interruption, and a job's thread,
// may still use it while the program ends.
UnfinishedFiles& unfinished_files() {
  static auto* files = new UnfinishedFiles();
  return *files;
}

// Creates a new file beside `target` that nobody else has opened; the process
// umask applies to its permissions as to any new file.
int create_temp_beside(const std::filesystem::path& target, std::string& temp_path) {
  // A bare file name has an empty parent path. Staying in the target's folder keeps both names on
  // one file system, which rename needs.
  const std::filesystem::path folder =
      target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp_path = (folder / fmt::format(".{}.{}-{:08x}.tmp", target.filename().string(), ::getpid(), random()))
                    .string();
    const int fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // Only a name that is already taken is worth another try; any other error goes to the caller
    // through errno.
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Refuses to put a file in place of something that is not a regular file.
void check_file_kind(const std::string& path) {
  if (const auto kind = non_file_kind(path)) {
    throw KestrunError(
        ErrorKind::os_error,
        fmt::format("cannot write \"{}\": it is {}, not a file; it was left as it is", path, *kind));
  }
}

}  // namespace

std::optional<std::string_view> non_file_kind(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  if (S_ISREG(status.st_mode)) return std::nullopt;
  if (S_ISDIR(status.st_mode)) return "a folder";
  if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode)) return "a device";
  if (S_ISFIFO(status.st_mode)) return "a FIFO (named pipe)";
  if (S_ISSOCK(status.st_mode)) return "a socket";
  return "a special file";
}

UnfinishedFile::UnfinishedFile(std::string path) : path_(std::move(path)) {
  auto& files = unfinished_files();
  const std::lock_guard lock(files.mutex);
  files.paths.insert(path_);
}

UnfinishedFile::~UnfinishedFile() {
  auto& files = unfinished_files();
  const std::lock_guard lock(files.mutex);
  if (const auto it = files.paths.find(path_); it != files.paths.end()) files.paths.erase(it);
}

void remove_unfinished_files() noexcept {
  auto& files = unfinished_files();
  const std::lock_guard lock(files.mutex);
  for (const auto& path : files.paths) ::unlink(path.c_str());
  files.paths.clear();
}

namespace {

// Writes all of `content` to `fd` and makes it durable; on failure the
// temporary file goes and the target is named.
void write_all_and_close(int fd, std::string_view content, const std::string& path, const std::string& temp) {
  const char* data = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    const ssize_t written = ::write(fd, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      ::unlink(temp.c_str());
      fail(path, error);
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  const bool synced = ::fsync(fd) == 0;
  const int sync_error = errno;
  const bool closed = ::close(fd) == 0;
  if (!synced || !closed) {
    const int error = synced ? errno : sync_error;
    ::unlink(temp.c_str());
    fail(path, error);
  }
}

// Held while a run's outputs are put in place; `in_place` once they are.
struct OutputsState {
  std::mutex mutex;
  bool in_place = false;
};

OutputsState& outputs_state() {
  static auto* state = new OutputsState();
  return *state;
}

}  // namespace

StagedFile::StagedFile(std::string path, std::string_view content) : path_(std::move(path)) {
  check_file_kind(path_);
  const int fd = create_temp_beside(std::filesystem::path(path_), temp_);
  if (fd < 0) fail(path_, errno);
  unfinished_ = std::make_unique<UnfinishedFile>(temp_);
  // A file that replaces another keeps the other's permissions.
  struct stat old {};
  if (::stat(path_.c_str(), &old) == 0) ::fchmod(fd, old.st_mode & 07777);
  write_all_and_close(fd, content, path_, temp_);
}

StagedFile::~StagedFile() {
  if (unfinished_ && !placed_) ::unlink(temp_.c_str());
}

void StagedFile::put_in_place() {
  // Again at the last moment: whatever appeared at the path meanwhile is not
  // replaced by the rename either.
  try {
    check_file_kind(path_);
  } catch (...) {
    ::unlink(temp_.c_str());
    placed_ = true;
    throw;
  }
  if (::rename(temp_.c_str(), path_.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp_.c_str());
    placed_ = true;
    fail(path_, error);
  }
  placed_ = true;
}

void write_file_atomically(const std::string& path, std::string_view content) {
  StagedFile(path, content).put_in_place();
}

void OutputBatch::add(const std::string& path, std::string_view content) {
  files_.push_back(std::make_unique<StagedFile>(path, content));
}

void OutputBatch::put_all_in_place() {
  auto& state = outputs_state();
  const std::lock_guard lock(state.mutex);
  for (auto& file : files_) file->put_in_place();
  files_.clear();
  state.in_place = true;
}

bool wait_for_outputs_in_place() noexcept {
  auto& state = outputs_state();
  const std::lock_guard lock(state.mutex);
  return state.in_place;
}

std::optional<std::string> read_small_regular_file(const std::string& path, std::size_t max_bytes) {
  // Opening a FIFO without O_NONBLOCK waits for a writer that may never come.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> content;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
      static_cast<std::size_t>(info.st_size) <= max_bytes) {
    std::string bytes;
    std::array<char, 4096> buffer{};
    while (true) {
      const ssize_t n = ::read(fd, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 || bytes.size() + static_cast<std::size_t>(n) > max_bytes) break;
      if (n == 0) {
        content = std::move(bytes);
        break;
      }
      bytes.append(buffer.data(), static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return content;
}

bool read_permission_denied(const std::string& path) {
  // Without blocking, should it be a FIFO that no one writes to.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd >= 0) {
    ::close(fd);
    return false;
  }
  return errno == EACCES || errno == EPERM;
}

bool is_read_only_file(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return false;
  // The mode bits are tested separately because access grants an administrator writing even where
  // no write bit is set.
  return (status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(path.c_str(), W_OK) != 0;
}

}  // namespace kestrun
