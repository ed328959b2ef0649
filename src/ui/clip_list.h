#pragma once

// The list of the chosen clips: one row per file with its length, frame rate
// and shooting date, and whether a run uses it or leaves it out, and why.

#include <optional>
#include <string>
#include <vector>

#include <QAbstractTableModel>

#include "media/media_facts.h"

namespace kestrun {

// One row of the list, as the words it shows.
struct ClipRow {
  enum class State {
    reading,   // its probe has not answered yet
    used,      // a run uses it
    left_out,  // a run leaves it out
    unknown,   // its probe failed; the run will say why
  };
  std::string path;
  State state = State::reading;
  std::string length;  // "0:04.0"; "" until known
  std::string fps;     // "25", "29.97"; "" until known
  std::string shot;    // local date and time of shooting; "" when the file tells none
  std::string note;    // why it is left out, or what else to know of it
};

// "m:ss.s" (or "h:mm:ss.s" from an hour on) of `frames` at `fps`.
std::string clip_length_text(long long frames, double fps);
// The rate with at most three decimals and no trailing zeros: "25", "29.97", "23.976".
std::string clip_fps_text(double fps);
// The camera's creation time as local "YYYY-MM-DD HH:MM"; nullopt when the
// file has none that reads as a date and time.
std::optional<std::string> shooting_date_text(const ChronoFacts& tags);

// The rows before the probes answer: the clips being read, in their order,
// and between them by path (both lists sorted) the files that are not
// clips, already left out.
std::vector<ClipRow> rows_before_probing(const std::vector<std::string>& clips,
                                         const std::vector<std::string>& others);
// A clip's row once its probe has answered, by the job's rules (clip_use).
ClipRow probed_row(const std::string& path, const MediaFacts& facts);
// A clip that names the same file as `first`, which the run uses instead.
ClipRow repeated_row(const std::string& path, const std::string& first);
// A clip whose probe failed with `message`.
ClipRow unknown_row(const std::string& path, const std::string& message);

// "3 clips used, 2 left out", with ", 4 being read…" while probes run.
std::string clip_summary_text(const std::vector<ClipRow>& rows);

// The rows as a table for a view: Clip, Length, FPS, Shot, Note.
class ClipListModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column { kName, kLength, kFps, kShot, kNote, kColumnCount };

  using QAbstractTableModel::QAbstractTableModel;

  const std::vector<ClipRow>& rows() const { return rows_; }
  void set_rows(std::vector<ClipRow> rows);
  void set_row(std::size_t index, ClipRow row);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  std::vector<ClipRow> rows_;
};

}  // namespace kestrun
