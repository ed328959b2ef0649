// What opens in the main window without a command of the user: the
// post-export dialog and the update banner.

#include <QLayout>
#include <QVBoxLayout>

#include "ui/main_window.h"
#include "ui/post_export_dialog.h"
#include "ui/ui_tasks.h"

namespace kestrun {

PostExportDialog* MainWindow::show_post_export_dialog(const std::string& otio_path) {
  // One at a time: the dialog of an earlier export gives way to the new one.
  if (post_export_dialog_) post_export_dialog_->close();
  auto* dialog = new PostExportDialog(otio_path, options_.job_services.system, log_sink(), this);
  post_export_dialog_ = dialog;
  dialog->show();
  return dialog;
}

PostExportDialog* MainWindow::post_export_dialog() const { return post_export_dialog_.data(); }

void MainWindow::check_for_update() {
  try {
    options_.update_check([tasks = tasks_, window = this](const telemetry::UpdateNotice& notice) {
      tasks->post([window, notice] { window->show_update_banner(notice.latest, notice.url); });
    });
  } catch (...) {
    // Without the check the window simply shows no banner.
  }
}

void MainWindow::show_update_banner(const std::string& latest, const std::string& url) {
  if (update_banner_) return;
  try {
    update_banner_ = new UpdateBanner(latest, url, options_.open_url, this);
    // Above the header: the topmost element of the window.
    if (auto* column = qobject_cast<QVBoxLayout*>(layout())) column->insertWidget(0, update_banner_);
    update_banner_->show();
  } catch (...) {
    // The banner is a courtesy; the window goes on without it.
  }
  if (layout()) layout()->activate();
}

}  // namespace kestrun
