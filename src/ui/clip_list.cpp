/*
 * Turns what the probes tell of the chosen files into rows of words, and shows those rows as a
 * table. Each clip starts as a row being read and is later replaced by a probed, repeated or
 * unknown row. The row's state, not its words, decides the colours, the strike-out and the counts
 * of the summary. The model holds finished texts, so painting a cell formats little and reads no
 * file.
 */
#include "ui/clip_list.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include <fmt/format.h>
#include <QFont>

#include "pipeline/clip_use.h"
#include "ui/drop_rules.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace kestrun {

// Rounds to tenths before splitting, so that a carry reaches the minutes: 1799 frames at 30 fps
// are 59.97 s, which become 600 tenths and read "1:00.0", not "0:60.0". No frames, or a rate that
// is zero, negative or not a number, gives an empty text.
std::string clip_length_text(long long frames, double fps) {
  if (frames <= 0 || !(fps > 0.0)) return "";
  const long long tenths = std::llround(static_cast<double>(frames) / fps * 10.0);
  const long long seconds = tenths / 10;
  const long long minutes = seconds / 60;
  const long long hours = minutes / 60;
  const int tenth = static_cast<int>(tenths % 10);
  if (hours > 0) return fmt::format("{}:{:02}:{:02}.{}", hours, minutes % 60, seconds % 60, tenth);
  return fmt::format("{}:{:02}.{}", minutes, seconds % 60, tenth);
}

std::string clip_fps_text(double fps) {
  // The three fixed decimals guarantee a point, which stops the stripping of zeros: "30.000"
  // becomes "30." and then "30", never "3".
  std::string text = fmt::format("{:.3f}", fps);
  while (text.ends_with('0')) text.pop_back();
  if (text.ends_with('.')) text.pop_back();
  return text;
}

std::optional<std::string> shooting_date_text(const ChronoFacts& tags) {
  // Read as the chronological order reads it.
  if (!tags.creation_time) return std::nullopt;
  const auto when = parse_iso8601(*tags.creation_time);
  if (!when) return std::nullopt;
  // Rounded down rather than towards zero, so that a time before 1970 stays in its own second:
  // -0.5 becomes -1.
  const auto seconds = static_cast<std::time_t>(std::floor(*when));
  std::tm local{};
  if (!localtime_r(&seconds, &local)) return std::nullopt;
  char buffer[32];
  if (std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M", &local) == 0) return std::nullopt;
  return std::string(buffer);
}

std::vector<ClipRow> rows_before_probing(const std::vector<std::string>& clips,
                                         const std::vector<std::string>& others) {
  std::vector<ClipRow> rows;
  rows.reserve(clips.size() + others.size());
  // The clips keep their order; each other file goes before the first clip
  // that sorts after it.
  std::size_t other = 0;
  // The index into the others only moves forward, so one pass merges both lists. Clips b and d
  // with the others a, c and e give a, b, c, d, e. A null path stands for the end and adds
  // whatever is left.
  const auto add_others_before = [&](const std::string* path) {
    for (; other < others.size() && (!path || others[other] < *path); ++other)
      rows.push_back({others[other], ClipRow::State::left_out, "", "", "", not_a_clip_reason()});
  };
  for (const auto& path : clips) {
    add_others_before(&path);
    rows.push_back({path, ClipRow::State::reading, "", "", "", ""});
  }
  add_others_before(nullptr);
  return rows;
}

ClipRow probed_row(const std::string& path, const MediaFacts& facts) {
  // The job's own rule decides, and its reason becomes the note even for a used clip. A left-out
  // file shows no length or rate, but still its shooting date when it has one.
  const ClipUse use = clip_use(path, facts);
  ClipRow row{path, left_out(use) ? ClipRow::State::left_out : ClipRow::State::used,
              "",   "",
              "",   clip_use_reason(use, facts)};
  if (!left_out(use)) {
    row.length = clip_length_text(facts.video.native_total_frames, facts.video.native_fps);
    row.fps = clip_fps_text(facts.video.native_fps);
  }
  row.shot = shooting_date_text(facts.tags).value_or("");
  return row;
}

ClipRow repeated_row(const std::string& path, const std::string& first) {
  // Needs no probe of the repeated file: the reason is asked for with empty facts, and the name of
  // the first file is added to it.
  return {
      path,
      ClipRow::State::left_out,
      "",
      "",
      "",
      fmt::format("{} (the same file as {})", clip_use_reason(ClipUse::repeated, {}), file_name_of(first))};
}

ClipRow unknown_row(const std::string& path, const std::string& message) {
  return {path, ClipRow::State::unknown, "", "", "", "could not be read: " + message};
}

std::string clip_summary_text(const std::vector<ClipRow>& rows) {
  const auto count = [&rows](ClipRow::State state) {
    return std::count_if(rows.begin(), rows.end(),
                         [state](const ClipRow& row) { return row.state == state; });
  };
  // Used and left-out rows are counted even at zero, the other two states only when there are
  // some: one used and two unknown rows read "1 clip used, 0 left out, 2 unreadable".
  std::string text =
      fmt::format("{} {} used, {} left out", count(ClipRow::State::used),
                  count(ClipRow::State::used) == 1 ? "clip" : "clips", count(ClipRow::State::left_out));
  if (const auto unknown = count(ClipRow::State::unknown)) text += fmt::format(", {} unreadable", unknown);
  if (const auto reading = count(ClipRow::State::reading)) text += fmt::format(", {} being read…", reading);
  return text;
}

// ---- Model -----------------------------------------------------------------

namespace {

// Left-out rows stand out from the used ones on the dark table.
const QColor kLeftOutColor(0xf0, 0xa0, 0x40);

// A row being read has an empty note, so its state supplies the words. An unknown row needs no
// prefix here, as unknown_row already put one into the note.
QString note_text(const ClipRow& row) {
  switch (row.state) {
    case ClipRow::State::reading:
      return QStringLiteral("Reading…");
    case ClipRow::State::left_out:
      return qstr("⚠ Left out: " + row.note);
    case ClipRow::State::used:
    case ClipRow::State::unknown:
      break;
  }
  return qstr(row.note);
}

QString cell_text(const ClipRow& row, int column) {
  switch (column) {
    case ClipListModel::kName:
      return qstr(file_name_of(row.path));
    case ClipListModel::kLength:
      return qstr(row.length);
    case ClipListModel::kFps:
      return qstr(row.fps);
    case ClipListModel::kShot:
      // The dash says that a used clip tells no date. In the other states the cell stays empty,
      // since the date may simply not be known yet.
      return row.shot.empty() && row.state == ClipRow::State::used ? QStringLiteral("—") : qstr(row.shot);
    case ClipListModel::kNote:
      return note_text(row);
    default:
      return {};
  }
}

QString cell_tooltip(const ClipRow& row, int column) {
  switch (column) {
    case ClipListModel::kName:
      return qstr(row.path);
    case ClipListModel::kShot:
      if (row.shot.empty() && row.state == ClipRow::State::used) {
        return QStringLiteral(
            "The file tells no shooting date; the chronological order puts it by its file date.");
      }
      return QStringLiteral("When the camera started recording, in this computer's time zone.");
    case ClipListModel::kNote:
      return note_text(row);
    default:
      return {};
  }
}

}  // namespace

void ClipListModel::set_rows(std::vector<ClipRow> rows) {
  // The rows must change between the two reset calls, so that views drop their old indexes. A
  // reset also loses the selection and the current cell, which is why single answers go through
  // set_row instead.
  beginResetModel();
  rows_ = std::move(rows);
  endResetModel();
}

void ClipListModel::set_row(std::size_t index, ClipRow row) {
  // An index past the end is ignored.
  if (index >= rows_.size()) return;
  rows_[index] = std::move(row);
  const int at = static_cast<int>(index);
  // The whole row is reported, without naming roles, because a new state changes colour, font and
  // tooltips as well as the texts. The parameter hides the model's index(), hence this->.
  emit dataChanged(this->index(at, 0), this->index(at, kColumnCount - 1));
}

int ClipListModel::rowCount(const QModelIndex& parent) const {
  // A table has no rows below a cell; Qt asks with a valid parent to find that out.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int ClipListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumnCount;
}

QVariant ClipListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
  const ClipRow& row = rows_[static_cast<std::size_t>(index.row())];
  switch (role) {
    case Qt::DisplayRole:
      return cell_text(row, index.column());
    case Qt::ToolTipRole:
      return cell_tooltip(row, index.column());
    case Qt::ForegroundRole:
      // The order matters: left-out rows take the warning colour in all columns, then rows being
      // read or unknown are dimmed, and only used rows get the normal text colour with a slightly
      // dimmer note.
      if (row.state == ClipRow::State::left_out) return kLeftOutColor;
      if (row.state != ClipRow::State::used) return theme::gray(60);
      return index.column() == kNote ? theme::gray(70) : theme::kText;
    case Qt::FontRole: {
      QFont font = theme::font(12);
      // Only the name is struck out, so that the reason in the note stays easy to read.
      font.setStrikeOut(row.state == ClipRow::State::left_out && index.column() == kName);
      return font;
    }
    case Qt::TextAlignmentRole:
      if (index.column() == kLength || index.column() == kFps)
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
      return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    default:
      return {};
  }
}

QVariant ClipListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  // Rows have no header texts; without this check the row numbers would be taken for columns.
  if (orientation != Qt::Horizontal) return {};
  if (role == Qt::TextAlignmentRole) {
    // Over their columns' texts.
    const bool numbers = section == kLength || section == kFps;
    return QVariant::fromValue((numbers ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
  }
  if (role == Qt::DisplayRole) {
    switch (section) {
      case kName:
        return QStringLiteral("Clip");
      case kLength:
        return QStringLiteral("Length");
      case kFps:
        return QStringLiteral("FPS");
      case kShot:
        return QStringLiteral("Shot");
      case kNote:
        return QStringLiteral("Note");
      default:
        return {};
    }
  }
  if (role == Qt::ToolTipRole) {
    switch (section) {
      case kLength:
        return QStringLiteral("How long the clip runs at its own frame rate.");
      case kFps:
        return QStringLiteral("The clip's own frame rate, in frames per second.");
      case kShot:
        return QStringLiteral("When it was filmed, as the camera wrote it into the file.");
      case kNote:
        return QStringLiteral("Why a file is left out of the edit, or what else to know of it.");
      default:
        return {};
    }
  }
  return {};
}

}  // namespace kestrun
