#pragma once

// What a running job shows under the Generate button: the stage it is in
// ("3 / 23 · probe clips"), a bar that fills stage by stage, and Cancel.

#include <string>
#include <string_view>

#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;

namespace kestrun {

// "{index} / {count} · {name}".
std::string stage_progress_text(int index, int count, std::string_view name);

class JobProgress : public QWidget {
  Q_OBJECT

 public:
  static constexpr const char* kCancelText = "Cancel";
  static constexpr const char* kStoppingText = "Stopping...";

  explicit JobProgress(QWidget* parent);

  QLabel* stage_label() const { return stage_; }
  QProgressBar* bar() const { return bar_; }
  QPushButton* cancel_button() const { return cancel_; }

  // A job starts: shown empty, with Cancel usable.
  void start();
  // Stage `index` of `count` begins.
  void show_stage(int index, int count, std::string_view name);
  // Cancel was pressed: the job stops at its next stage.
  void stopping();
  // The job has ended: hidden until the next one.
  void finish();

 signals:
  void cancel_requested();

 private:
  QLabel* stage_ = nullptr;
  QProgressBar* bar_ = nullptr;
  QPushButton* cancel_ = nullptr;
};

}  // namespace kestrun
