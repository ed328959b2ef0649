/*
 * Shows the progress of one job at a time in a row that is hidden between jobs. The calls go
 * start, then show_stage for each stage, then finish, with stopping in between after a cancel. The
 * Cancel button only emits cancel_requested; changing its look is left to stopping.
 */
#include "ui/job_progress.h"

#include <fmt/format.h>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "ui/theme.h"

namespace kestrun {

std::string stage_progress_text(int index, int count, std::string_view name) {
  return fmt::format("{} / {} · {}", index, count, name);
}

JobProgress::JobProgress(QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(20, 0, 20, 5);
  row->setSpacing(8);
  stage_ = new QLabel(this);
  stage_->setObjectName("jobStage");
  stage_->setFont(theme::font(12, false));
  stage_->setMinimumWidth(200);
  bar_ = new QProgressBar(this);
  bar_->setObjectName("jobProgress");
  bar_->setTextVisible(false);
  bar_->setFixedHeight(10);
  cancel_ = new QPushButton(kCancelText, this);
  cancel_->setObjectName("cancelJob");
  cancel_->setFixedHeight(26);
  row->addWidget(stage_);
  row->addWidget(bar_, 1);
  row->addWidget(cancel_);
  connect(cancel_, &QPushButton::clicked, this, &JobProgress::cancel_requested);
  // An explicit hide also keeps the row hidden when the parent window is shown.
  hide();
}

void JobProgress::start() {
  stage_->clear();
  // One step with none done draws an empty bar; a range of 0 to 0 would make Qt show a busy
  // indicator.
  bar_->setRange(0, 1);
  bar_->setValue(0);
  // Undoes what stopping() did to the button in the job before.
  cancel_->setText(kCancelText);
  cancel_->setEnabled(true);
  show();
}

void JobProgress::show_stage(int index, int count, std::string_view name) {
  stage_->setText(QString::fromStdString(stage_progress_text(index, count, name)));
  bar_->setRange(0, count);
  // Stage 3 of 23 sets 2 of 23, and the last stage sets 22, so the bar is not full while it runs.
  bar_->setValue(index - 1);  // the stages done so far
}

void JobProgress::stopping() {
  cancel_->setText(kStoppingText);
  cancel_->setEnabled(false);
}

void JobProgress::finish() { hide(); }

}  // namespace kestrun
