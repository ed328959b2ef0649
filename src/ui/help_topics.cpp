/*
 * Holds the help texts and the means to assemble and look them up. HELP is filled at program start
 * by calls to join_help_paragraphs, so that function must not depend on globals of other source
 * files, whose initialisation order is not fixed. From then on the table is constant, and
 * find_help_topic hands out pointers into it. The header is needed for more than the type: a const
 * object at namespace scope is private to its source file unless an extern declaration, as given
 * there, comes first. The keys have to match those the main window gives its help buttons.
 */
#include "ui/help_topics.h"

#include <algorithm>

namespace kestrun {

// Builds the body in one pass, putting separators in front of items and never after them, so the
// text has no trailing break: {{"A"}, {"B", "C"}} becomes "A", an empty line, "B", a line break
// and "C". When editing the lists passed in, mind the commas. Neighbouring string literals without
// a comma fuse into one line, which is how long sentences are spread over the source; a comma
// missing after a bullet would therefore glue two items together and still compile.
std::string join_help_paragraphs(const std::vector<std::vector<std::string>>& paragraphs) {
  std::string body;
  for (const auto& paragraph : paragraphs) {
    // The test looks at the text built so far and not at the paragraph's index, so empty
    // paragraphs at the start leave no blank space. An empty paragraph further on still adds its
    // two breaks: {{"A"}, {}, {"B"}} puts four line breaks between "A" and "B".
    if (!body.empty()) body += "\n\n";
    for (std::size_t i = 0; i < paragraph.size(); ++i) {
      // Skipping the first line keeps the break between lines only: three lines get two breaks,
      // and a paragraph of a single line gets none.
      if (i > 0) body += '\n';
      // Lines go in unchanged, however long they are. Wrapping is left to the text box of the help
      // window, so a body needs line breaks only where a list item or a paragraph ends.
      body += paragraph[i];
    }
  }
  // An empty list of paragraphs gives an empty string.
  return body;
}

// The one item of the pattern list that runs over several source lines.
constexpr char kEnergyMapItem[] =
    "• Energy Map (Auto) — the default. Cut density follows the song's real energy: dense where the "
    "music is busy, sparse where it breathes. It works on bars, and borrows subdivisions only in "
    "the loudest sections.";

// Each body is written paragraph by paragraph; a paragraph of several lines is
// a bulleted or numbered list whose items stand on lines of their own.
const std::vector<HelpTopic> HELP = {
    {"cut_pattern", "Cut Pattern",
     join_help_paragraphs({
         {"How often Kestrun cuts, relative to the beats it detected in your music. Listed from the densest "
          "to the sparsest."},
         {
             kEnergyMapItem,
             "• Beat + Upbeat — cuts on beats and off-beats. Twice as many cuts as Every Beat.",
             "• Every Beat — one cut on every beat.",
             "• Half Time — one cut every 2 beats.",
             "• Every Bar (4/4) — one cut on the first beat of each bar: every 4 beats in 4/4.",
         },
         {"Half Time and Every Bar also turn on \"slow mode\": the automatic acceleration before drops is "
          "skipped, so slow really stays slow."},
         {"Remember that the pattern counts BEATS, not seconds. Every Bar on an 80 BPM song cuts every 3 "
          "seconds; on a 140 BPM song it cuts every 1.7. The tempo of your music decides how fast the edit "
          "feels."},
         {"Turning on \"Auto pattern from mood\" or \"Per-bar dynamic\" overrides your choice here, and "
          "those two can also reach for patterns that are not in this list — buildup, wedding, random energy "
          "— depending on the mood they detect."},
     })},
    {"timeline_fps", "Timeline FPS",
     join_help_paragraphs({
         {"The frame rate written into the exported timeline."},
         {"DaVinci Resolve adopts it. If your project is 25p and this says 50, Resolve raises your project "
          "to 50p — which is exactly what you don't want when you shoot 50p and edit 25p."},
         {"\"Auto\" uses the most common frame rate among your clips, rounded to the nearest standard value. "
          "Shooting 50p for a 25p edit? Choose 25."},
         {"Your clips are never slowed down: Resolve conforms them by duration, not by counting frames."},
     })},
    {"time_signature", "Time signature",
     join_help_paragraphs({
         {"Beats per bar."},
         {"It decides where the yellow bar markers land, and it drives every pattern that works per bar — "
          "Every Bar and Wedding cut on bar boundaries."},
         {"Leave it on 4/4 unless the song is genuinely in 3/4 or 7/4."},
     })},
    {"subdivision", "Subdivision",
     join_help_paragraphs({
         {"How the space between two bars is divided."},
         {
             "It does two things, and the second one surprises people:",
             "1. It places the red subdivision markers.",
             "2. It REPLACES the upbeats used by the cut patterns. So Beat + Upbeat, Buildup and Random "
             "Energy Fast all change when you change this.",
         },
         {"half = 1 point per bar · triplet = 2 · quarter = 3 (the real beats 2, 3, 4) · sextuplet = 5 · "
          "eighth = 7."},
         {"In \"quarter\" mode the points are the real detected beats, so they stay accurate even if the "
          "tempo drifts."},
     })},
    {"bar_markers", "Bar markers (yellow)",
     join_help_paragraphs({
         {"Adds a yellow marker in Resolve on the first beat of every bar."},
         {"Markers only. They do not create cuts and do not change the edit — they are there so you can "
          "navigate the timeline and see the structure of the song."},
     })},
    {"subdiv_markers", "Subdivision markers (red)",
     join_help_paragraphs({
         {"Adds a red marker on each subdivision point between bars."},
         {"Markers only, no cuts. With hundreds of bars this can add a lot of markers; turn it off if the "
          "timeline gets noisy."},
     })},
    {"randomize_energy", "Randomize energy",
     join_help_paragraphs({
         {"Adds ±0.25 of random noise to the energy value the app measured for each section."},
         {"Only affects Energy Map, which decides cut density from that energy. Same song, different result "
          "on every export. Turn it on when the automatic edit feels too regular."},
     })},
    {"auto_mood", "Auto pattern from mood",
     join_help_paragraphs({
         {"Analyses the song section by section (about 5 sections), estimates the mood of each, and picks a "
          "different cut pattern for each one."},
         {"Overrides the Cut Pattern you selected above. Adds analysis time, because it has to detect "
          "sections and mood before cutting."},
     })},
    {"per_bar_dynamic", "Per-bar dynamic",
     join_help_paragraphs({
         {"Like Auto pattern from mood, but it re-decides on every single bar instead of every section, "
          "mixing mood and local energy with a random component."},
         {"The most unpredictable option in the app: expect a lively, uneven edit. Requires the section "
          "analysis, so it also costs time."},
     })},
    {"section_markers", "Section markers (green)",
     join_help_paragraphs({
         {"Adds a green marker where the song changes section — intro, verse, chorus, and so on."},
         {"Markers only. Turning this on also triggers the section analysis, which takes a few seconds."},
     })},
    {"humanize", "Humanize cuts",
     join_help_paragraphs({
         {"Breaks the mechanical regularity of the grid. Off by default."},
         {"Around each cut it may add an ornament (an extra cut on a nearby bar, beat or subdivision) or "
          "skip a cut. The chance of each is driven by the intensity slider below and by the local energy of "
          "the music."},
         {"Careful with slow patterns: at intensity 1.0 it adds an ornament to 45% of the cuts and drops "
          "18%, so the edit becomes roughly 27% denser. On Wedding / Slow that quietly undoes the pattern "
          "you chose."},
         {"The result is deterministic: the same song and the same settings always produce the same edit."},
     })},
    {"humanize_intensity", "Humanize intensity",
     join_help_paragraphs({
         {"How strongly Humanize departs from the grid."},
         {"At 1.0 roughly 45% of cuts get an ornament and 18% are skipped. At 0 nothing happens — same as "
          "turning Humanize off."},
         {"Only does something when Humanize cuts is enabled."},
     })},
    {"clip_order", "Clip Order",
     join_help_paragraphs({
         {"The order your clips appear on the timeline."},
         {
             "• Sequential — the order you loaded them, which is usually alphabetical. Note: unless \"Use "
             "each clip only once\" is ticked, it starts from a RANDOM clip, so the edit varies between "
             "exports.",
             "• Random — shuffled, and reshuffled every time all clips have been used once.",
             "• Chronological — the order you actually filmed them, read from the shooting date the camera "
             "writes into each file. Starts from the first clip, always.",
         },
         {"Chronological also does something the others don't: if you have more clips than cuts — 687 clips "
          "against 200 cuts — it samples them evenly across the whole day, so the edit reaches the end of "
          "the event instead of stopping at the aperitif."},
     })},
    {"unique_clips", "Use each clip only once",
     join_help_paragraphs({
         {"Every clip appears once, then the timeline ends — even if the music is still playing."},
         {"Leave it off and clips are reused in a loop until the song finishes."},
         {"It also changes where the edit starts: with this on, Sequential begins from the first clip "
          "instead of a random one."},
     })},
    {"sensitivity", "Beat sensitivity",
     join_help_paragraphs({
         {"Multiplies the number of cuts. The scale is not linear: the factor is 2^((value - 0.5) × 4)."},
         {"0.0 → a quarter of the cuts · 0.5 → exactly the pattern's cuts · 1.0 → four times as many."},
         {"Below 0.5 cuts are dropped, above 0.5 extra cuts are inserted between the existing ones."},
     })},
    {"trim_start", "Trim start",
     join_help_paragraphs({
         {"Seconds removed from the beginning of every clip before it is used."},
         {"Useful when your camera takes a moment to stabilise, or you always start with a handshake on the "
          "tripod."},
     })},
    {"trim_end", "Trim end",
     join_help_paragraphs({
         {"Seconds removed from the end of every clip."},
         {"Useful when you tend to stop recording after the action is over, or the last frames catch your "
          "hand reaching for the camera."},
     })},
    {"auto_open", "Auto-open in DaVinci Resolve",
     join_help_paragraphs({
         {"After the export, opens the .otio file so Resolve imports the timeline straight away."},
         {"If Resolve is not running it just opens the folder containing the file."},
     })},
};

// Searches HELP from the front and returns the address of the entry itself, not a copy. The
// pointer therefore stays valid as long as HELP exists, and the caller must not delete it. Keys
// are compared exactly, including case, so "Trim_Start" does not find "trim_start". Were two
// topics to share a key, the earlier one would be returned and the later one could not be reached.
const HelpTopic* find_help_topic(std::string_view key) {
  // A linear search is enough for a table this short, and it lets HELP keep the order of the
  // controls. The string_view is compared with the stored string directly, without building a
  // temporary string.
  const auto it =
      std::find_if(HELP.begin(), HELP.end(), [&](const HelpTopic& topic) { return topic.key == key; });
  // end() must not be dereferenced, so the miss is handled first. For a hit, &*it turns the
  // iterator into the plain pointer the signature promises.
  return it == HELP.end() ? nullptr : &*it;
}

}  // namespace kestrun
