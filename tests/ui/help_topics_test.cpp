// The help topic table: every key and title, the shape of every body, and a
// few bodies character for character.

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/core/settings.h"
#include "ui/help_topics.h"

namespace kestrun {
namespace {

// The expected form of one help topic without its wording. The vector has one number per
// paragraph: {1, 3, 1, 1} means four paragraphs, the second with three lines.
struct TopicShape {
  std::string key;
  std::string title;
  std::vector<std::size_t> lines_per_paragraph;
};

// Table order, titles, and how many lines each paragraph has.
const std::vector<TopicShape> kShapes = {
    {"cut_pattern", "Cut Pattern", {1, 5, 1, 1, 1}},
    {"timeline_fps", "Timeline FPS", {1, 1, 1, 1}},
    {"time_signature", "Time signature", {1, 1, 1}},
    {"subdivision", "Subdivision", {1, 3, 1, 1}},
    {"bar_markers", "Bar markers (yellow)", {1, 1}},
    {"subdiv_markers", "Subdivision markers (red)", {1, 1}},
    {"randomize_energy", "Randomize energy", {1, 1}},
    {"auto_mood", "Auto pattern from mood", {1, 1}},
    {"per_bar_dynamic", "Per-bar dynamic", {1, 1}},
    {"section_markers", "Section markers (green)", {1, 1}},
    {"humanize", "Humanize cuts", {1, 1, 1, 1}},
    {"humanize_intensity", "Humanize intensity", {1, 1, 1}},
    {"clip_order", "Clip Order", {1, 3, 1}},
    {"unique_clips", "Use each clip only once", {1, 1, 1}},
    {"sensitivity", "Beat sensitivity", {1, 1, 1}},
    {"trim_start", "Trim start", {1, 1}},
    {"trim_end", "Trim end", {1, 1}},
    {"auto_open", "Auto-open in DaVinci Resolve", {1, 1}},
};

// Cuts the text at each separator and keeps empty parts, so the result has at least one element
// even for an empty text. The separator must not be empty: the search would then match at the same
// place without end.
std::vector<std::string> split(const std::string& text, const std::string& separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // The next search starts behind the separator just found, so "a\n\nb" cut at "\n\n" gives "a"
  // and "b".
  for (std::size_t at; (at = text.find(separator, start)) != std::string::npos;
       start = at + separator.size()) {
    parts.push_back(text.substr(start, at - start));
  }
  // What follows the last separator is a part too, even when empty: "a\n" cut at "\n" gives "a"
  // and "". A stray newline therefore shows up as an extra line in the counts.
  parts.push_back(text.substr(start));
  return parts;
}

// HELP and kShapes are compared index by index, so moving a topic in one table needs the same move
// in the other.
TEST(HelpTopics, KeysTitlesAndParagraphShapesInTableOrder) {
  // This has to stop the test on a mismatch, because the loop uses indexes of kShapes to read
  // HELP.
  ASSERT_EQ(HELP.size(), kShapes.size());
  for (std::size_t i = 0; i < kShapes.size(); ++i) {
    SCOPED_TRACE(kShapes[i].key);
    EXPECT_EQ(HELP[i].key, kShapes[i].key);
    EXPECT_EQ(HELP[i].title, kShapes[i].title);
    std::vector<std::size_t> shape;
    // Paragraphs are cut at empty lines first and then into lines. An intro followed by two
    // numbered lines counts as 3.
    for (const auto& paragraph : split(HELP[i].body, "\n\n")) {
      shape.push_back(split(paragraph, "\n").size());
    }
    EXPECT_EQ(shape, kShapes[i].lines_per_paragraph);
  }
}

// Layout rules that hold for the whole table, so a new topic is checked here without a row of its
// own.
TEST(HelpTopics, EveryBodyFollowsTheTextRules) {
  for (const auto& topic : HELP) {
    SCOPED_TRACE(topic.key);
    const std::string& body = topic.body;
    // An empty body must end the test here, as front() and back() below need at least one
    // character.
    ASSERT_FALSE(body.empty());
    EXPECT_NE(body.front(), '\n');
    EXPECT_NE(body.back(), '\n');
    EXPECT_EQ(body.find("\n\n\n"), std::string::npos) << "more than one empty line";
    for (const auto& paragraph : split(body, "\n\n")) {
      const auto lines = split(paragraph, "\n");
      for (const auto& line : lines) {
        EXPECT_FALSE(line.empty());
        EXPECT_NE(line.front(), ' ') << line;
        EXPECT_NE(line.back(), ' ') << line;
        // A bullet is always the bullet sign and one blank, at a line start.
        const auto bullet = line.find("•");
        // Most lines have no bullet, and for those the search gives npos, which must not reach the
        // position check.
        if (bullet != std::string::npos) {
          EXPECT_EQ(bullet, 0u) << line;
          // The bullet takes three bytes in UTF-8, so the sign and its blank are the first four
          // bytes, not the first two.
          EXPECT_EQ(line.substr(0, 4), "• ") << line;
        }
      }
    }
  }
}

// A paragraph of several lines must be a list of one of two forms: bullets from the first line on,
// or an intro line followed by numbers counting up from 1.
TEST(HelpTopics, ListParagraphsAreBulletsOrNumbersAfterAnIntroLine) {
  for (const auto& topic : HELP) {
    for (const auto& paragraph : split(topic.body, "\n\n")) {
      const auto lines = split(paragraph, "\n");
      // A paragraph of one line is plain text and has no list form to check.
      if (lines.size() == 1) continue;
      SCOPED_TRACE(topic.key);
      const bool bullets = lines.front().starts_with("• ");
      for (std::size_t i = bullets ? 0 : 1; i < lines.size(); ++i) {
        if (bullets) {
          EXPECT_TRUE(lines[i].starts_with("• ")) << lines[i];
        } else {
          EXPECT_TRUE(lines[i].starts_with(std::to_string(i) + ". ")) << lines[i];
        }
      }
    }
  }
}

// A topic whose full text is pinned. An edit to one of these bodies must be made in the help table
// and here alike.
struct ExactBody {
  std::string key;
  std::string title;
  std::string body;
};

// Bodies with lists, inner quotes and characters beyond ASCII, as shown.
const std::vector<ExactBody> kExactBodies = {
    {"subdivision", "Subdivision",
     R"BODY(How the space between two bars is divided.

It does two things, and the second one surprises people:
1. It places the red subdivision markers.
2. It REPLACES the upbeats used by the cut patterns. So Beat + Upbeat, Buildup and Random Energy Fast all change when you change this.

half = 1 point per bar · triplet = 2 · quarter = 3 (the real beats 2, 3, 4) · sextuplet = 5 · eighth = 7.

In "quarter" mode the points are the real detected beats, so they stay accurate even if the tempo drifts.)BODY"},
    {"clip_order", "Clip Order",
     R"BODY(The order your clips appear on the timeline.

• Sequential — the order you loaded them, which is usually alphabetical. Note: unless "Use each clip only once" is ticked, it starts from a RANDOM clip, so the edit varies between exports.
• Random — shuffled, and reshuffled every time all clips have been used once.
• Chronological — the order you actually filmed them, read from the shooting date the camera writes into each file. Starts from the first clip, always.

Chronological also does something the others don't: if you have more clips than cuts — 687 clips against 200 cuts — it samples them evenly across the whole day, so the edit reaches the end of the event instead of stopping at the aperitif.)BODY"},
    {"sensitivity", "Beat sensitivity",
     R"BODY(Multiplies the number of cuts. The scale is not linear: the factor is 2^((value - 0.5) × 4).

0.0 → a quarter of the cuts · 0.5 → exactly the pattern's cuts · 1.0 → four times as many.

Below 0.5 cuts are dropped, above 0.5 extra cuts are inserted between the existing ones.)BODY"},
    {"randomize_energy", "Randomize energy",
     R"BODY(Adds ±0.25 of random noise to the energy value the app measured for each section.

Only affects Energy Map, which decides cut density from that energy. Same song, different result on every export. Turn it on when the automatic edit feels too regular.)BODY"},
    {"auto_open", "Auto-open in DaVinci Resolve",
     R"BODY(After the export, opens the .otio file so Resolve imports the timeline straight away.

If Resolve is not running it just opens the folder containing the file.)BODY"},
};

// Topics are found by key, so the order of kExactBodies is free.
TEST(HelpTopics, BodiesMatchTheirTextExactly) {
  for (const auto& expected : kExactBodies) {
    SCOPED_TRACE(expected.key);
    const HelpTopic* topic = find_help_topic(expected.key);
    // A missing key ends the test before the pointer is used.
    ASSERT_NE(topic, nullptr);
    EXPECT_EQ(topic->title, expected.title);
    EXPECT_EQ(topic->body, expected.body);
  }
}

// The texts are searched byte by byte, so signs such as the dash, the arrow or "±" are found only
// if both sides hold the same encoding.
TEST(HelpTopics, NonAsciiCharactersAreStoredAsUtf8) {
  const struct {
    const char* key;
    const char* text;
  } cases[] = {
      {"cut_pattern", "Energy Map (Auto) — the default"},
      {"subdivision", "half = 1 point per bar · triplet = 2"},
      {"sensitivity", "0.0 → a quarter of the cuts"},
      {"sensitivity", "2^((value - 0.5) × 4)"},
      {"randomize_energy", "Adds ±0.25 of random noise"},
  };
  for (const auto& c : cases) {
    EXPECT_NE(find_help_topic(c.key)->body.find(c.text), std::string::npos) << c.key;
  }
}

// The key must match as a whole: "humanize" is also the beginning of "humanize_intensity", yet
// each finds its own topic. An unknown key gives a null pointer.
TEST(HelpTopics, LookupByKey) {
  EXPECT_EQ(find_help_topic("humanize_intensity")->title, "Humanize intensity");
  EXPECT_EQ(find_help_topic("humanize")->title, "Humanize cuts");
  EXPECT_EQ(find_help_topic("no_such_topic"), nullptr);
  // A set keeps equal keys once, so a duplicate in HELP would leave it smaller than the table.
  std::set<std::string> keys;
  for (const auto& topic : HELP) keys.insert(topic.key);
  EXPECT_EQ(keys.size(), HELP.size()) << "keys are unique";
}

// Settings without a control have no help button to serve and are skipped. For the others a
// misspelled help_topic fails here, with the field's name in the message.
TEST(HelpTopics, EverySettingWithAControlHasItsTopic) {
  for (const auto& setting : SETTINGS) {
    if (setting.control == SettingControl::none) continue;
    EXPECT_NE(find_help_topic(setting.help_topic), nullptr) << setting.field << ": " << setting.help_topic;
  }
}

// Lines within a paragraph are joined by one newline and paragraphs by two, with none at the end.
// No paragraphs at all give an empty text.
TEST(HelpTopics, JoiningParagraphs) {
  EXPECT_EQ(join_help_paragraphs({}), "");
  EXPECT_EQ(join_help_paragraphs({{"One."}}), "One.");
  EXPECT_EQ(join_help_paragraphs({{"Intro."}, {"• a", "• b"}, {"End."}}), "Intro.\n\n• a\n• b\n\nEnd.");
}

}  // namespace
}  // namespace kestrun
