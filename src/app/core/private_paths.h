#pragma once

// The user's own folders kept out of what leaves the machine: in an event's
// messages and traces, the folders of the songs and clips of this run's jobs
// become "<folder>" and home-folder paths become "<user>". Folder names
// often name the people filmed ("Matrimonio Rossi").

#include <string>
#include <string_view>
#include <vector>

namespace kestrun {

inline constexpr std::string_view HIDDEN_FOLDER = "<folder>";
inline constexpr std::string_view HIDDEN_USER = "<user>";

// Remembers, for the rest of the run, the folder of each of these files (a
// path that is itself a folder counts as one), made absolute. The root folder
// is never remembered. Callable from any thread.
void hide_folders_of(const std::vector<std::string>& paths);

// The folders remembered so far, longest first.
std::vector<std::string> hidden_folders();

// Forgets every remembered folder (for tests).
void forget_hidden_folders();

// `text` with each of `folders` replaced by "<folder>" wherever it stands as a
// whole path: followed by the end, a separator ("/" or "\"), white space, a
// quote or a closing bracket or punctuation, never by more of a name (the
// folder "/a/b" is not hidden in "/a/bc"). Longer folders are tried first.
std::string without_folders(std::string_view text, const std::vector<std::string>& folders);

// `text` with home-folder paths replaced by "<user>", letters matched in any
// case: "/Users/" or "/home/" and one path component, "C:\Users\" and one,
// "/private/var/folders/" and two. A path component is a run of characters
// that are neither the separator nor white space.
std::string without_home_folders(std::string_view text);

// Both: first the remembered folders, then home folders. The form in which a
// message or trace leaves the machine.
std::string without_private_paths(std::string_view text);

}  // namespace kestrun
