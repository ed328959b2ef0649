#include "export/media_url.h"

#include <utf8proc.h>

#include <fmt/format.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "app/core/text_format.h"
#include "media/real_system.h"

namespace kestrun {

namespace fs = std::filesystem;

bool is_ascii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

namespace {

// A character that a URL reader would not keep as part of the path: "%"
// starts an escape, "?" a query, "#" a fragment, and control characters are
// dropped. Every other character is written as it is (a blank stays a blank).
bool breaks_url_path(char c) {
  const auto code = static_cast<unsigned char>(c);
  return c == '%' || c == '?' || c == '#' || code < 0x20 || code == 0x7F;
}

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool has_drive_letter(std::string_view path) {
  return path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == ':';
}

std::string nfkd(std::string_view text) {
  std::string input(text);
  utf8proc_uint8_t* result = utf8proc_NFKD(reinterpret_cast<const utf8proc_uint8_t*>(input.c_str()));
  if (result == nullptr) return input;  // invalid UTF-8: its non-ASCII bytes are dropped anyway
  const std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owned(result, &std::free);
  return reinterpret_cast<const char*>(result);
}

bool keeps_in_stem(char c) {
  if (is_ascii_letter(c) || (c >= '0' && c <= '9')) return true;
  return std::string_view(" _-().").find(c) != std::string_view::npos;
}

// An alias folder, and whether the system may empty it.
struct AliasFolder {
  fs::path path;
  bool temporary = false;
};

// The alias folders in the order they are tried.
std::vector<AliasFolder> alias_folders(const fs::path& media, const AliasFolders& places) {
  std::vector<AliasFolder> folders;
  const fs::path media_dir = media.parent_path();
  if (is_ascii(media_dir.string())) folders.push_back({media_dir / MEDIA_ALIAS_DIR_NAME});
  if (!places.user_dir.empty() && is_ascii(places.user_dir.string())) folders.push_back({places.user_dir});
  if (is_ascii(places.temp_dir.string())) {
    folders.push_back({places.temp_dir / TEMP_ALIAS_DIR_NAME, true});
  } else {
    folders.push_back({fs::path(FALLBACK_TEMP_ALIAS_DIR), true});
  }
  return folders;
}

struct Alias {
  fs::path path;
  bool made = false;  // by this call, rather than found from an earlier export
};

// The alias in `folder`, made unless an entry that reaches the media file is
// already there; absent when it cannot be made there.
std::optional<Alias> alias_in(const fs::path& folder, const fs::path& media, const std::string& name) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::nullopt;
  const fs::path alias = folder / name;
  if (!is_ascii(alias.string())) return std::nullopt;
  bool made = false;
  if (!fs::exists(alias, ec)) {
    fs::create_hard_link(media, alias, ec);
    if (ec) fs::create_symlink(media, alias, ec);
    if (ec) return std::nullopt;
    made = true;
  }
  // A hard link made before the media file was replaced still holds the old
  // data, and a name in a shared temporary folder may belong to anyone: only
  // an entry that reaches this very file is used.
  if (!fs::equivalent(alias, media, ec) || ec) return std::nullopt;
  return Alias{alias, made};
}

void log_alias_made(const LogSink& log, const fs::path& media, const fs::path& alias, bool temporary) {
  if (!log) return;
  if (temporary) {
    log(fmt::format(
        "⚠ ASCII alias for Resolve in the temporary folder, which the system empties at start-up: "
        "{} (for {})",
        alias.string(), media.string()));
  } else {
    log(fmt::format("ASCII alias for Resolve: {} (for {})", alias.string(), media.string()));
  }
}

// The system's temporary folder; "/tmp" when it cannot be found.
fs::path system_temp_dir() {
  std::error_code ec;
  fs::path folder = fs::temp_directory_path(ec);
  return ec ? fs::path("/tmp") : folder;
}

// An environment variable's value when it is an absolute path.
std::optional<fs::path> absolute_env_path(const SystemAccess& system, const std::string& name) {
  if (!system.env) return std::nullopt;
  const auto value = system.env(name);
  if (!value || value->empty()) return std::nullopt;
  const fs::path path(*value);
  if (system.platform != Platform::Windows && !path.is_absolute()) return std::nullopt;
  return path;
}

}  // namespace

std::string absolute_path_text(const std::string& path) {
  if (has_drive_letter(path)) return path;
  return fs::absolute(fs::path(path)).lexically_normal().string();
}

namespace detail {

std::string ascii_stem(std::string_view stem) {
  std::string out;
  for (const char c : nfkd(stem)) {
    if (static_cast<unsigned char>(c) >= 0x80) continue;
    out += keeps_in_stem(c) ? c : '_';
  }
  const auto first = out.find_first_not_of(' ');
  if (first == std::string::npos) return "clip";
  return out.substr(first, out.find_last_not_of(' ') - first + 1);
}

}  // namespace detail

namespace {

// "{ascii stem}_{first 8 hex digits of md5(absolute path)}{extension}".
std::string alias_file_name(const std::string& absolute_path) {
  const fs::path file = fs::path(absolute_path).filename();
  return detail::ascii_stem(file.stem().string()) + "_" + md5_hex(absolute_path).substr(0, 8) +
         file.extension().string();
}

}  // namespace

fs::path user_alias_dir(const SystemAccess& system) {
  const fs::path home = system.home_dir ? fs::path(system.home_dir()) : fs::path();
  fs::path base;
  switch (system.platform) {
    case Platform::Windows:
      base = absolute_env_path(system, "LOCALAPPDATA").value_or(home);
      break;
    case Platform::MacOS:
      base = home / "Library" / "Application Support";
      break;
    case Platform::Linux:
      base = absolute_env_path(system, "XDG_DATA_HOME").value_or(home / ".local" / "share");
      break;
  }
  return base / USER_DATA_DIR_NAME / USER_ALIAS_DIR_NAME;
}

AliasFolders system_alias_folders() { return {user_alias_dir(real_system()), system_temp_dir()}; }

std::string ascii_media_alias(const std::string& path, const AliasFolders& folders, const LogSink& log) {
  try {
    std::string absolute = absolute_path_text(path);
    if (is_ascii(absolute)) return absolute;
    const std::string name = alias_file_name(absolute);
    for (const AliasFolder& folder : alias_folders(absolute, folders)) {
      if (const auto alias = alias_in(folder.path, absolute, name)) {
        if (alias->made) log_alias_made(log, absolute, alias->path, folder.temporary);
        return alias->path.string();
      }
    }
    return absolute;
  } catch (...) {
    return path;
  }
}

std::string ascii_media_alias(const std::string& path) {
  return ascii_media_alias(path, system_alias_folders());
}

std::string to_file_url(const std::string& path, const AliasFolders& folders, const LogSink& log) {
  std::string text = absolute_path_text(ascii_media_alias(path, folders, log));
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  if (text.size() >= 2 && text[1] == ':') text.insert(text.begin(), '/');
  std::string url = "file://";
  for (const char c : text) {
    if (breaks_url_path(c)) {
      url += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    } else {
      url += c;
    }
  }
  return url;
}

std::string to_file_url(const std::string& path) { return to_file_url(path, system_alias_folders()); }

}  // namespace kestrun
