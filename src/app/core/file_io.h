#pragma once

#include <string>
#include <string_view>

namespace kestrun {

// Writes `content` to a temporary file in the target's folder and renames it
// over `path`, so that a failed write never leaves a half-written file or
// loses the old one; a replaced file's permissions are kept. Throws
// KestrunError (os_error) naming the path on failure.
void write_file_atomically(const std::string& path, std::string_view content);

// True for an existing file that this user may not write, or whose
// permissions let nobody write it (a file marked read-only stays so even for
// an administrator).
bool is_read_only_file(const std::string& path);

}  // namespace kestrun
