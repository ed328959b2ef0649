/*
 * Turns a Timeline into .otio JSON text held in memory. The write_ functions walk the model from
 * the top down (timeline, stack, tracks, clips, then markers and references), and each one writes
 * its own braces and members, passing nested values to the next function. They share one JsonOut,
 * which keeps the text and the nesting state, so the order of calls is the order of the output. A
 * key must be followed by exactly one value, and each begin call needs its matching end call.
 */
#include "export/otio_json.h"

#include <cstdio>

#include "export/json_number.h"

namespace kestrun::otio {

namespace {

// Streaming pretty printer with the layout of the library's writer: one
// member or element per line, four spaces per level, "key": value, and "{}"
// or "[]" for an empty container.
class JsonOut {
 public:
  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }

  // Needs an open object, because new_line_for_item() counts the member in the innermost
  // container. The member is counted here and not again for its value: after_key_ tells
  // before_value() to stay on this line.
  void key(std::string_view name) {
    new_line_for_item();
    quoted(name);
    text_ += ": ";
    after_key_ = true;
  }

  void string(std::string_view value) {
    before_value();
    quoted(value);
  }
  void number(double value) {
    before_value();
    text_ += json_number_text(value);
  }
  void boolean(bool value) {
    before_value();
    text_ += value ? "true" : "false";
  }
  void null() {
    before_value();
    text_ += "null";
  }

  // Moves the buffer out, so this is the last call on a writer.
  std::string take() { return std::move(text_); }

 private:
  void open(char bracket) {
    before_value();
    text_ += bracket;
    // Pushed after before_value(), so the new container is counted as an item of its parent and
    // starts with no items itself.
    item_counts_.push_back(0);
  }

  void close(char bracket) {
    const bool had_items = item_counts_.back() > 0;
    // Popped before indent() runs, so the closing bracket lines up with the line that opened the
    // container. With no items there is no line break at all, which gives "{}" or "[]".
    item_counts_.pop_back();
    if (had_items) {
      text_ += '\n';
      indent();
    }
    text_ += bracket;
  }

  // A value right after its key stays on the key's line; an array element
  // starts a line of its own.
  void before_value() {
    if (after_key_) {
      after_key_ = false;
      return;
    }
    // The outermost value has no container around it, so the text starts directly with its bracket
    // and not with a line break.
    if (!item_counts_.empty()) new_line_for_item();
  }

  void new_line_for_item() {
    // The comma goes before an item and not after it, so the last one has none: the first item
    // sees a count of 0 and adds only the line break, the second sees 1 and adds "," first.
    if (item_counts_.back()++ > 0) text_ += ',';
    text_ += '\n';
    indent();
  }

  // Depth is the number of open containers: a member of an object inside the root object has two
  // open, so it gets 8 spaces.
  void indent() { text_.append(item_counts_.size() * 4, ' '); }

  // Escapes quote, backslash and control characters; every other byte,
  // UTF-8 included, is written as it is.
  void quoted(std::string_view value) {
    text_ += '"';
    for (const char c : value) {
      // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass the test for
      // control characters below; the unsigned copy keeps it out.
      const auto byte = static_cast<unsigned char>(c);
      switch (c) {
        case '"':
          text_ += "\\\"";
          break;
        case '\\':
          text_ += "\\\\";
          break;
        case '\b':
          text_ += "\\b";
          break;
        case '\f':
          text_ += "\\f";
          break;
        case '\n':
          text_ += "\\n";
          break;
        case '\r':
          text_ += "\\r";
          break;
        case '\t':
          text_ += "\\t";
          break;
        default:
          if (byte < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04X", byte);
            text_ += escaped;
          } else {
            text_ += c;
          }
      }
    }
    text_ += '"';
  }

  std::string text_;
  std::vector<int> item_counts_;  // one per open container
  bool after_key_ = false;
};

// Called straight after begin_object(), which makes the schema the first member of each object
// that has one.
void write_schema(JsonOut& out, std::string_view schema) {
  out.key("OTIO_SCHEMA");
  out.string(schema);
}

// Every object of ours has empty metadata.
void write_metadata_and_name(JsonOut& out, std::string_view name) {
  out.key("metadata");
  out.begin_object();
  out.end_object();
  out.key("name");
  out.string(name);
}

// Members go out as rate, then value, the reverse of the struct's order. The sequence of calls
// fixes the layout, so reordering them changes the file.
void write_rational_time(JsonOut& out, const RationalTime& time) {
  out.begin_object();
  write_schema(out, RATIONAL_TIME_SCHEMA);
  out.key("rate");
  out.number(time.rate);
  out.key("value");
  out.number(time.value);
  out.end_object();
}

void write_time_range(JsonOut& out, const TimeRange& range) {
  out.begin_object();
  write_schema(out, TIME_RANGE_SCHEMA);
  out.key("duration");
  write_rational_time(out, range.duration);
  out.key("start_time");
  write_rational_time(out, range.start_time);
  out.end_object();
}

// An absent range is written as null and its key stays, so the set of members does not depend on
// the data.
void write_optional_time_range(JsonOut& out, const std::optional<TimeRange>& range) {
  if (range) {
    write_time_range(out, *range);
  } else {
    out.null();
  }
}

void write_marker(JsonOut& out, const Marker& marker) {
  out.begin_object();
  write_schema(out, MARKER_SCHEMA);
  write_metadata_and_name(out, marker.name);
  out.key("color");
  out.string(marker_color_name(marker.color));
  out.key("marked_range");
  write_time_range(out, marker.marked_range);
  out.key("comment");
  out.string(marker.comment);
  out.end_object();
}

// The members every item (clip, track, stack) has, after metadata and name.
void write_item_members(JsonOut& out, const std::optional<TimeRange>& source_range,
                        const std::vector<Marker>& markers) {
  out.key("source_range");
  write_optional_time_range(out, source_range);
  out.key("effects");
  out.begin_array();
  out.end_array();
  out.key("markers");
  out.begin_array();
  for (const Marker& marker : markers) write_marker(out, marker);
  out.end_array();
  out.key("enabled");
  out.boolean(true);
  out.key("color");
  out.null();
}

void write_external_reference(JsonOut& out, const ExternalReference& reference) {
  out.begin_object();
  write_schema(out, EXTERNAL_REFERENCE_SCHEMA);
  write_metadata_and_name(out, "");
  out.key("available_range");
  write_optional_time_range(out, reference.available_range);
  out.key("available_image_bounds");
  out.null();
  out.key("target_url");
  out.string(reference.target_url);
  out.end_object();
}

void write_missing_reference(JsonOut& out) {
  out.begin_object();
  write_schema(out, MISSING_REFERENCE_SCHEMA);
  write_metadata_and_name(out, "");
  out.key("available_range");
  out.null();
  out.key("available_image_bounds");
  out.null();
  out.end_object();
}

void write_clip(JsonOut& out, const Clip& clip) {
  out.begin_object();
  write_schema(out, CLIP_SCHEMA);
  write_metadata_and_name(out, clip.name);
  write_item_members(out, clip.source_range, clip.markers);
  out.key("media_references");
  out.begin_object();
  // The map of references has this single entry, and active_media_reference_key below names the
  // same constant; the two must stay equal for the active reference to be found.
  out.key(DEFAULT_MEDIA_KEY);
  if (clip.media_reference) {
    write_external_reference(out, *clip.media_reference);
  } else {
    write_missing_reference(out);
  }
  out.end_object();
  out.key("active_media_reference_key");
  out.string(DEFAULT_MEDIA_KEY);
  out.end_object();
}

void write_track(JsonOut& out, const Track& track) {
  out.begin_object();
  write_schema(out, TRACK_SCHEMA);
  write_metadata_and_name(out, track.name);
  // A track carries no range or markers of its own here, so these arguments come out as a null
  // source_range and an empty markers list.
  write_item_members(out, std::nullopt, {});
  out.key("children");
  out.begin_array();
  for (const Clip& clip : track.children) write_clip(out, clip);
  out.end_array();
  out.key("kind");
  out.string(track.kind);
  out.end_object();
}

void write_stack(JsonOut& out, std::string_view name, const std::vector<Track>& tracks) {
  out.begin_object();
  write_schema(out, STACK_SCHEMA);
  write_metadata_and_name(out, name);
  write_item_members(out, std::nullopt, {});
  out.key("children");
  out.begin_array();
  for (const Track& track : tracks) write_track(out, track);
  out.end_array();
  out.end_object();
}

void write_timeline(JsonOut& out, const Timeline& timeline) {
  out.begin_object();
  write_schema(out, TIMELINE_SCHEMA);
  write_metadata_and_name(out, timeline.name);
  out.key("global_start_time");
  if (timeline.global_start_time) {
    write_rational_time(out, *timeline.global_start_time);
  } else {
    out.null();
  }
  out.key("tracks");
  write_stack(out, "tracks", timeline.tracks);
  out.end_object();
}

}  // namespace

// The returned view points at a string literal, so it stays valid for the whole run.
std::string_view marker_color_name(MarkerColor color) {
  switch (color) {
    case MarkerColor::Pink:
      return "PINK";
    case MarkerColor::Red:
      return "RED";
    case MarkerColor::Orange:
      return "ORANGE";
    case MarkerColor::Yellow:
      return "YELLOW";
    case MarkerColor::Green:
      return "GREEN";
    case MarkerColor::Cyan:
      return "CYAN";
    case MarkerColor::Blue:
      return "BLUE";
    case MarkerColor::Purple:
      return "PURPLE";
    case MarkerColor::Magenta:
      return "MAGENTA";
    case MarkerColor::Black:
      return "BLACK";
    case MarkerColor::White:
      return "WHITE";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so compilers can
  // warn when a new colour lacks its case.
  return "RED";
}

std::string to_json_text(const Timeline& timeline) {
  JsonOut out;
  write_timeline(out, timeline);
  return out.take();
}

}  // namespace kestrun::otio
