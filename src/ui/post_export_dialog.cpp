/*
 * Builds the window that follows an export: a heading, the file's name, five import steps and two
 * buttons, stacked in one column. The constructor lays everything out once, taking the
 * system-dependent words from the platform held in `system_`, and measures the height last, when
 * all rows are in place. Afterwards only the buttons act: one hands the stored path to the
 * system's file manager through `open_folder`, the other closes the dialog, which also deletes it.
 */
#include "ui/post_export_dialog.h"

#include <exception>

#include <fmt/format.h>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/core/errors.h"
#include "export/handoff.h"
#include "ui/drop_rules.h"
#include "ui/theme.h"

namespace kestrun {

namespace {

// The length is passed along because a string_view need not end in a null byte; the texts hold
// accents and emoji, so they are decoded as UTF-8.
QString qstr(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QLabel* label(std::string_view text, QWidget* parent, int pixel_size, bool bold,
              std::optional<QColor> color = std::nullopt) {
  auto* widget = new QLabel(qstr(text), parent);
  widget->setFont(theme::font(pixel_size, bold));
  if (color) widget->setStyleSheet(QString("color: %1;").arg(theme::css(*color)));
  return widget;
}

// One step: its number on the left, the title and under it the hint.
QWidget* step_row(const ImportStep& step, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 4, 0, 4);
  layout->setSpacing(0);
  auto* number = label(step.number, row, 22, true, theme::kStepNumber);
  // A fixed number column plus the gap of 8 starts every title 30 + 8 = 38 pixels from the row's
  // left edge, however wide the digit is.
  number->setFixedWidth(30);
  layout->addWidget(number, 0, Qt::AlignTop);
  layout->addSpacing(8);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(0);
  texts->addWidget(label(step.title, row, 14, true), 0, Qt::AlignLeft);
  texts->addWidget(label(step.hint, row, 11, false, theme::gray(60)), 0, Qt::AlignLeft);
  layout->addLayout(texts, 1);
  return row;
}

}  // namespace

std::string_view file_location_hint(Platform platform) {
  for (const auto& words : FILE_MANAGER_WORDS) {
    if (words.platform == platform) return words.where_the_file_is;
  }
  // A platform the table lacks gets its last entry, now the Linux one, which does not claim that
  // the file is selected. Reordering the table changes this fallback, and an empty table would
  // break it.
  return FILE_MANAGER_WORDS.back().where_the_file_is;
}

// The steps hold views, not copies: each text must be a literal or come from the constant table,
// so that it outlives the returned array.
std::array<ImportStep, 5> import_steps(Platform platform) {
  return {{
      {"1", "Apri DaVinci Resolve", "Se non è già aperto"},
      {"2", "File → Import → Timeline...", "Dal menù in alto"},
      {"3", "Seleziona il file .otio", file_location_hint(platform)},
      {"4", "Conferma l'import", "Resolve carica clip + audio + marker"},
      {"5", "Verifica la timeline",
       "Cut a tempo, marker gialli (battute), rossi (suddivisioni) e verdi (sezioni)"},
  }};
}

std::string_view folder_button_text(Platform platform) {
  return platform == Platform::MacOS ? "📂 Apri cartella in Finder" : "📂 Apri cartella";
}

// The path and the system access are moved into members first, so the body must read `otio_path_`
// and `system_`; the parameters are already emptied.
PostExportDialog::PostExportDialog(std::string otio_path, SystemAccess system, LogSink log, QWidget* parent)
    : QDialog(parent), otio_path_(std::move(otio_path)), system_(std::move(system)), log_(std::move(log)) {
  // Closing destroys the dialog, so a plain pointer kept elsewhere would dangle; the main window
  // holds a QPointer, which then turns null.
  setAttribute(Qt::WA_DeleteOnClose);
  setModal(false);
  // A dialog with a parent stays above that window alone, as the system's
  // window manager keeps a transient window above its owner.
  setWindowTitle(qstr(kPostExportTitle));

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* heading = label(kPostExportHeading, this, 20, true);
  heading->setObjectName("postExportHeading");
  heading->setAlignment(Qt::AlignHCenter);
  heading->setContentsMargins(0, 20, 0, 4);
  layout->addWidget(heading);
  auto* file = label(file_name_of(otio_path_), this, 11, false, theme::gray(70));
  file->setObjectName("postExportFile");
  file->setAlignment(Qt::AlignHCenter);
  file->setContentsMargins(0, 0, 0, 16);
  layout->addWidget(file);

  auto* steps = new QWidget(this);
  auto* steps_layout = new QVBoxLayout(steps);
  steps_layout->setContentsMargins(30, 4, 30, 4);
  steps_layout->setSpacing(0);
  for (const auto& step : import_steps(system_.platform)) steps_layout->addWidget(step_row(step, steps));
  layout->addWidget(steps);

  auto* buttons = new QWidget(this);
  auto* buttons_layout = new QHBoxLayout(buttons);
  buttons_layout->setContentsMargins(30, 20, 30, 20);
  buttons_layout->setSpacing(4);
  folder_button_ = new QPushButton(qstr(folder_button_text(system_.platform)), buttons);
  folder_button_->setFixedHeight(36);
  // The style sheet's selector below matches this object name, so the two must change together.
  folder_button_->setObjectName("folderButton");
  folder_button_->setStyleSheet(
      QString("QPushButton#folderButton { background-color: %1; color: white; border: none;"
              " border-radius: 6px; }"
              "QPushButton#folderButton:hover { background-color: %2; }")
          .arg(theme::css(theme::kAccent), theme::css(theme::kAccentHover)));
  ok_button_ = new QPushButton(qstr(kOkText), buttons);
  ok_button_->setFixedHeight(36);
  ok_button_->setObjectName("okButton");
  ok_button_->setStyleSheet(QString("QPushButton#okButton { background-color: %1; color: white; border: none;"
                                    " border-radius: 6px; }"
                                    "QPushButton#okButton:hover { background-color: %2; }")
                                .arg(theme::css(theme::kOkButton), theme::css(theme::kOkButtonHover)));
  // Equal stretch splits the row evenly: at a width of 560, 560 - 2 × 30 - 4 = 496 pixels leave
  // 248 for each button.
  buttons_layout->addWidget(folder_button_, 1);
  buttons_layout->addWidget(ok_button_, 1);
  layout->addWidget(buttons);
  // Takes the surplus height when the dialog is enlarged, keeping the content at the top.
  layout->addStretch(1);
  // 560 wide and as tall as what it says: a fixed 520 left a third of it empty.
  resize(kPostExportWidth, layout->sizeHint().height());

  connect(folder_button_, &QPushButton::clicked, this, [this] { open_folder(); });
  connect(ok_button_, &QPushButton::clicked, this, &QDialog::close);
}

// Building the command and starting it share one try block, so a failure of either becomes a log
// line instead of an exception leaving a Qt click handler.
void PostExportDialog::open_folder() {
  try {
    system_.start_detached(reveal_command(otio_path_, system_.platform));
  } catch (...) {
    log_(fmt::format("(non-blocking) Open folder failed: {}", error_text(std::current_exception())));
  }
}

}  // namespace kestrun
