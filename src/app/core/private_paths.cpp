#include "app/core/private_paths.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>

namespace kestrun {

namespace fs = std::filesystem;

namespace {

std::mutex folders_mutex;
std::vector<std::string>& remembered() {
  static std::vector<std::string> folders;  // longest first
  return folders;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Whether a path that ends at `at` ends there, rather than going on with
// more of its last name.
bool ends_path(std::string_view text, std::size_t at) {
  if (at >= text.size()) return true;
  const char c = text[at];
  if (is_space(c) || std::string_view("/\\\"'`,;:)]}>").find(c) != std::string_view::npos) return true;
  // A full stop that ends a sentence, not one inside a name.
  return c == '.' && (at + 1 == text.size() || is_space(text[at + 1]));
}

// One shape of a home-folder path: a fixed start and then `components` runs
// of characters that are neither `separator` nor white space, separated by it.
struct HomeShape {
  std::string_view start;  // lower case
  char separator;
  int components;
};

constexpr std::array<HomeShape, 4> kHomeShapes{{
    {"/users/", '/', 1},
    {"/home/", '/', 1},
    {"c:\\users\\", '\\', 1},
    {"/private/var/folders/", '/', 2},
}};

char lower_letter(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_ignoring_case(std::string_view text, std::size_t at, std::string_view lower_prefix) {
  if (text.size() - at < lower_prefix.size()) return false;
  for (std::size_t i = 0; i < lower_prefix.size(); ++i) {
    if (lower_letter(text[at + i]) != lower_prefix[i]) return false;
  }
  return true;
}

// End of the shape's match at `at`, or 0 when there is none.
std::size_t match_end(std::string_view text, std::size_t at, const HomeShape& shape) {
  if (!starts_with_ignoring_case(text, at, shape.start)) return 0;
  std::size_t end = at + shape.start.size();
  for (int component = 0; component < shape.components; ++component) {
    if (component > 0) {
      if (end >= text.size() || text[end] != shape.separator) return 0;
      ++end;
    }
    const std::size_t begin = end;
    while (end < text.size() && text[end] != shape.separator && !is_space(text[end])) ++end;
    if (end == begin) return 0;
  }
  return end;
}

// The folder that stands for `path`: itself when it is a folder, else the
// folder that holds it; absolute, without a final separator.
std::string folder_of(const std::string& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(fs::path(path), ec);
  if (ec) return {};
  absolute = absolute.lexically_normal();
  fs::path folder = fs::is_directory(absolute, ec) ? absolute : absolute.parent_path();
  std::string text = folder.string();
  while (text.size() > 1 && (text.back() == '/' || text.back() == '\\')) text.pop_back();
  return text;
}

bool longer_first(const std::string& a, const std::string& b) {
  return a.size() != b.size() ? a.size() > b.size() : a < b;
}

}  // namespace

void hide_folders_of(const std::vector<std::string>& paths) {
  std::set<std::string> found;
  for (const auto& path : paths) {
    if (path.empty()) continue;
    const std::string folder = folder_of(path);
    if (folder.empty() || folder == "/" || folder == fs::path(folder).root_path().string()) continue;
    found.insert(folder);
  }
  std::lock_guard lock(folders_mutex);
  auto& folders = remembered();
  for (const auto& folder : found) {
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
  }
  std::sort(folders.begin(), folders.end(), longer_first);
}

std::vector<std::string> hidden_folders() {
  std::lock_guard lock(folders_mutex);
  return remembered();
}

void forget_hidden_folders() {
  std::lock_guard lock(folders_mutex);
  remembered().clear();
}

std::string without_folders(std::string_view text, const std::vector<std::string>& folders) {
  std::vector<std::string_view> ordered;
  for (const auto& folder : folders) {
    if (!folder.empty()) ordered.push_back(folder);
  }
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
  if (ordered.empty()) return std::string(text);
  std::string cleaned;
  cleaned.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto hit = std::find_if(ordered.begin(), ordered.end(), [&](std::string_view folder) {
      return text.substr(at, folder.size()) == folder && ends_path(text, at + folder.size());
    });
    if (hit != ordered.end()) {
      cleaned += HIDDEN_FOLDER;
      at += hit->size();
    } else {
      cleaned += text[at++];
    }
  }
  return cleaned;
}

std::string without_home_folders(std::string_view text) {
  std::string cleaned;
  cleaned.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = 0;
    for (const auto& shape : kHomeShapes) {
      if ((end = match_end(text, at, shape)) != 0) break;
    }
    if (end != 0) {
      cleaned += HIDDEN_USER;
      at = end;
    } else {
      cleaned += text[at++];
    }
  }
  return cleaned;
}

std::string without_private_paths(std::string_view text) {
  return without_home_folders(without_folders(text, hidden_folders()));
}

}  // namespace kestrun
