#pragma once

// The help topics shown by the "?" buttons beside the settings. Plain data: no
// widget code here.

#include <string>
#include <string_view>
#include <vector>

namespace kestrun {

struct HelpTopic {
  std::string key;    // named by the help buttons
  std::string title;  // window title and heading
  std::string body;   // plain text; paragraphs separated by one empty line
};

// Every topic, in the order the window presents its controls.
extern const std::vector<HelpTopic> HELP;

// The topic with that key, or nullptr.
const HelpTopic* find_help_topic(std::string_view key);

// Joins paragraphs (each a list of lines) into a body: lines of a paragraph
// with one line break, paragraphs with an empty line between them.
std::string join_help_paragraphs(const std::vector<std::vector<std::string>>& paragraphs);

}  // namespace kestrun
