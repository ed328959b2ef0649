#pragma once

// The clips of a run: the drop zone for video clips, what was chosen there,
// and the list of the chosen files with what a run makes of each.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QWidget>

#include "media/media_facts.h"
#include "ui/clip_list.h"

class QLabel;
class QTableView;

namespace kestrun {

class DropArea;
class UiTaskQueue;

// Probes one clip file; may throw (ffprobe missing, a probe that hangs).
using ClipProber = std::function<MediaFacts(const std::string& path)>;

// What the clips panel works with; the window hands it over.
struct ClipServices {
  // Brings the probes' answers to the window's thread.
  std::shared_ptr<UiTaskQueue> tasks;
  ClipProber probe;
};

class ClipsPanel : public QWidget {
  Q_OBJECT

 public:
  // Clips probed at the same time, at most.
  static constexpr std::size_t kParallelProbes = 4;
  // Rows the list shows before it scrolls.
  static constexpr int kVisibleRows = 8;

  // `accept_drops`: the zone takes dropped files.
  ClipsPanel(ClipServices services, bool accept_drops, QWidget* parent);
  ~ClipsPanel() override;

  // Drops and Browse... presses come from here.
  DropArea& drop_area() const { return *drop_; }

  // The chosen clips, full paths; empty until some are chosen.
  const std::vector<std::string>& files() const { return files_; }
  // Replaces the chosen clips; `status` says on the zone what they are, and
  // `others` are the files beside them that are not clips. The list shows
  // them all at once; the clips are probed on background threads, a few at
  // a time, and each row fills in as its probe answers. Answers for an
  // earlier choice are dropped.
  void set_clips(std::vector<std::string> files, const std::string& status,
                 const std::vector<std::string>& others = {});

  // The list, one row per file in path order.
  QTableView* list() const { return list_; }
  const std::vector<ClipRow>& rows() const { return model_->rows(); }
  // "3 clips used, 1 left out", above the list.
  QLabel* summary() const { return summary_; }
  // True while some probe of the current choice has not answered.
  bool reading() const;

 signals:
  // Every clip of the current choice has its answer.
  void clips_read();

 private:
  void start_probes();
  void show_row(unsigned generation, std::size_t clip, ClipRow row);
  void refresh_summary();

  ClipServices services_;
  DropArea* drop_ = nullptr;
  QWidget* list_box_ = nullptr;
  QLabel* summary_ = nullptr;
  QTableView* list_ = nullptr;
  ClipListModel* model_ = nullptr;
  std::vector<std::string> files_;
  // Row of each clip of files_.
  std::vector<std::size_t> clip_rows_;
  // Counts the choices; a probe of an older one finds it moved on.
  std::shared_ptr<std::atomic<unsigned>> generation_ = std::make_shared<std::atomic<unsigned>>(0);
};

}  // namespace kestrun
