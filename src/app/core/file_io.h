#pragma once

#include <string>
#include <string_view>

namespace kestrun {

// Writes `content` to a temporary file in the target's folder and renames it
// over `path`, so that a failed write never leaves a half-written file or
// loses the old one. Throws KestrunError ("OSError") naming the path on failure.
void write_file_atomically(const std::string& path, std::string_view content);

}  // namespace kestrun
