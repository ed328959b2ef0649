/*
 * Shows the chosen clips and fills in their rows as background probes answer. A new choice raises
 * a shared counter, puts up rows marked as being read and starts one thread, which spreads the
 * probes over a few workers. The workers touch no widget: they post each finished row to the task
 * queue, and show_row puts it in place if the counter still has the number the probes started
 * with. When no row is left being read, clips_read is emitted.
 */
#include "ui/clips_panel.h"

#include <algorithm>

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

#include "app/core/threads.h"
#include "pipeline/clip_use.h"
#include "ui/control_input.h"
#include "ui/drop_zone.h"
#include "ui/theme.h"
#include "ui/ui_tasks.h"
#include "ui/widgets.h"

namespace kestrun {

namespace {

// Cells with room on both sides, so that neighbouring columns do not run together.
class PaddedCells : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  static constexpr int kPadding = 4;

  // Paints each cell in two passes: first the style draws the full cell without its text, then the
  // base class draws the text in a rectangle 4 pixels narrower on each side.
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyleOptionViewItem inner(option);
    inner.rect.adjust(kPadding, 0, -kPadding, 0);
    // The row's background and selection still fill the whole cell.
    QStyleOptionViewItem whole(option);
    initStyleOption(&whole, index);
    whole.text.clear();
    // The ring around the list shows the focus; whole rows are selected.
    whole.state &= ~QStyle::State_HasFocus;
    const QWidget* view = option.widget;
    // The option may come without a widget; the application's style then draws the cell.
    QStyle* style = view ? view->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &whole, painter, view);
    inner.backgroundBrush = Qt::NoBrush;
    // Without the selected state the second pass paints no highlight of its own, and the text
    // keeps the model's colour in a selected row too.
    inner.state &= ~QStyle::State_Selected;
    inner.state &= ~QStyle::State_HasFocus;
    QStyledItemDelegate::paint(painter, inner, index);
  }
};

QTableView* make_list(QWidget* parent, ClipListModel* model) {
  auto* list = new QTableView(parent);
  list->setObjectName("clipList");
  list->setModel(model);
  // A view does not take ownership of its delegate, so the list is made its parent.
  list->setItemDelegate(new PaddedCells(list));
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Tab leaves the list for the next control; the arrows move in it.
  list->setTabKeyNavigation(false);
  // Like the settings, it scrolls with the wheel once it has the focus;
  // before that the wheel scrolls the page past it.
  guard_wheel(list);
  list->setWordWrap(false);
  list->setTextElideMode(Qt::ElideRight);
  list->setShowGrid(false);
  list->setAlternatingRowColors(true);
  list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  list->verticalHeader()->hide();
  // Rows of one fixed height let set_clips work out the height of the list from their number
  // alone.
  list->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  list->verticalHeader()->setDefaultSectionSize(22);
  auto* header = list->horizontalHeader();
  header->setHighlightSections(false);
  header->setFont(theme::font(11, true));
  header->setSectionResizeMode(QHeaderView::Interactive);
  // Has to follow the call for all columns, which would otherwise overwrite it. Both this and the
  // widths below need the model set first, since the header has no sections before that.
  header->setSectionResizeMode(ClipListModel::kNote, QHeaderView::Stretch);
  header->resizeSection(ClipListModel::kName, 178);
  header->resizeSection(ClipListModel::kLength, 58);
  header->resizeSection(ClipListModel::kFps, 50);
  header->resizeSection(ClipListModel::kShot, 128);
  list->setToolTip(
      "The chosen files: each clip's length, frame rate and shooting date. Files the edit leaves out are "
      "marked, with the reason.");
  list->setStyleSheet(QString("QTableView#clipList { background-color: %1; alternate-background-color: %2;"
                              " border: 1px solid %3; border-radius: 4px; }"

                              "QTableView#clipList QHeaderView::section { background-color: %4; color: %5;"
                              " border: none; padding: 2px 7px; }")
                          .arg(theme::css(theme::kTextBox), theme::css(theme::kPanel),
                               theme::css(theme::gray(30)), theme::css(theme::kPanel),
                               theme::css(theme::gray(70))));
  return list;
}

}  // namespace

ClipsPanel::ClipsPanel(ClipServices services, bool accept_drops, QWidget* parent)
    : QWidget(parent), services_(std::move(services)) {
  auto* layout = column(this);
  drop_ = new DropArea("🎬 Drop video clips", "Drop files or folder", accept_drops, this);
  layout->addWidget(drop_);

  list_box_ = new QWidget(this);
  // Room at the sides for the focus ring, which is drawn outside the list.
  auto* box = column(list_box_, {4, 0, 4, 6});
  summary_ = make_label("", list_box_, 11, false, theme::gray(70));
  summary_->setContentsMargins(2, 0, 0, 4);
  box->addWidget(summary_);
  model_ = new ClipListModel(this);
  list_ = make_list(list_box_, model_);
  box->addWidget(list_);
  list_box_->hide();
  layout->addWidget(list_box_);
}

ClipsPanel::~ClipsPanel() {
  // Probes still running stop before their next file.
  ++*generation_;
}

void ClipsPanel::set_clips(std::vector<std::string> files, const std::string& status,
                           const std::vector<std::string>& others) {
  files_ = std::move(files);
  drop_->set_status(qstr(status));
  // From here on, answers to the previous choice no longer match and show_row drops them, so they
  // cannot land in the new rows.
  ++*generation_;

  std::vector<ClipRow> rows = rows_before_probing(files_, others);
  // Where each clip landed among the rows: the clips keep their order.
  clip_rows_.clear();
  for (std::size_t row = 0; row < rows.size(); ++row) {
    // At this point only clips are being read, so the state tells them from the other files. With
    // clips b and d and others a and c, the rows are a, b, c, d and clip_rows_ becomes 1, 3.
    if (rows[row].state == ClipRow::State::reading) clip_rows_.push_back(row);
  }
  // Counted before the rows are moved into the model.
  const int shown = std::min(static_cast<int>(rows.size()), kVisibleRows);
  model_->set_rows(std::move(rows));
  // Room for the header, the visible rows and the frame: 12 files get the height of 8 rows, 176
  // pixels, and the rest scrolls.
  list_->setFixedHeight(list_->horizontalHeader()->sizeHint().height() +
                        shown * list_->verticalHeader()->defaultSectionSize() + 2 * list_->frameWidth());
  list_box_->setVisible(model_->rowCount() > 0);
  refresh_summary();
  // Comes last because without clips it emits clips_read at once, and listeners should find the
  // rows and the summary already in place.
  start_probes();
}

bool ClipsPanel::reading() const {
  const auto& all = rows();
  return std::any_of(all.begin(), all.end(),
                     [](const ClipRow& row) { return row.state == ClipRow::State::reading; });
}

void ClipsPanel::start_probes() {
  if (files_.empty()) {
    emit clips_read();
    return;
  }
  // Read before the thread starts, so that its probes carry the number of the choice they belong
  // to.
  const unsigned generation = generation_->load();
  // The rules run off the window's thread too: telling repeated files apart
  // asks the file system about every pair.
  start_detached_thread([paths = files_, generation, current = generation_, tasks = services_.tasks,
                         probe = services_.probe, panel = this] {
    const auto copies = earlier_copies(paths);
    // Maps the workers' numbering back to the clips: if the second of three paths repeats the
    // first, this holds 0 and 2, and k = 1 probes clip 2.
    std::vector<std::size_t> firsts;
    for (std::size_t i = 0; i < paths.size(); ++i) {
      if (copies[i]) {
        tasks->post([panel, generation, i, row = repeated_row(paths[i], paths[*copies[i]])]() mutable {
          panel->show_row(generation, i, std::move(row));
        });
      } else {
        firsts.push_back(i);
      }
    }
    run_indexed_in_parallel(firsts.size(), kParallelProbes, [&](std::size_t k) {
      // A newer choice skips the probes that have not begun; one already running finishes, and its
      // row is dropped later.
      if (current->load() != generation) return;
      const std::string& path = paths[firsts[k]];
      ClipRow row;
      // A failed probe has to give a row as well: a clip left as being read would keep clips_read
      // from ever being emitted.
      try {
        row = probed_row(path, probe(path));
      } catch (const std::exception& error) {
        row = unknown_row(path, error.what());
      }
      tasks->post([panel, generation, i = firsts[k], row = std::move(row)]() mutable {
        panel->show_row(generation, i, std::move(row));
      });
    });
  });
}

void ClipsPanel::show_row(unsigned generation, std::size_t clip, ClipRow row) {
  // Runs on the window's thread, like set_clips, so the counter and clip_rows_ belong to the same
  // choice here.
  if (generation != generation_->load() || clip >= clip_rows_.size()) return;
  model_->set_row(clip_rows_[clip], std::move(row));
  refresh_summary();
  // Emitted after the model and the summary are up to date, with the answer that leaves no row
  // being read.
  if (!reading()) emit clips_read();
}

void ClipsPanel::refresh_summary() { summary_->setText(qstr(clip_summary_text(rows()))); }

}  // namespace kestrun
