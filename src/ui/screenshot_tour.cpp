#include "ui/screenshot_tour.h"

#include <cstdlib>
#include <functional>
#include <memory>

#include <spdlog/spdlog.h>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>

#include "ui/job_progress.h"
#include "ui/main_window.h"
#include "ui/post_export_dialog.h"
#include "ui/settings_panel.h"
#include "ui/song_panel.h"
#include "ui/wave_canvas.h"

namespace kestrun {

namespace {

// How long the tour waits for the song's waveform at most.
constexpr int kWaveformWaitMs = 30000;
constexpr int kPollMs = 100;
// And for a whole job with the song's beat preview beside it.
constexpr int kJobWaitMs = 240000;

QString sibling(const QString& path, const QString& what) {
  QString base = path;
  if (base.endsWith(".png")) base.chop(4);
  return base + "-" + what + ".png";
}

// The steps run one after another on the event loop; `ok` collects whether
// every picture was saved.
class Tour : public std::enable_shared_from_this<Tour> {
 public:
  Tour(QApplication& app, MainWindow& window, ScreenshotPlan plan)
      : app_(app), window_(window), plan_(std::move(plan)) {}

  void start() {
    after(1000, [](Tour& tour) { tour.initial(); });
  }

 private:
  void after(int ms, std::function<void(Tour&)> step) {
    QTimer::singleShot(ms, &window_, [self = shared_from_this(), step = std::move(step)] { step(*self); });
  }

  void save(QWidget& widget, const QString& path) {
    const bool saved = widget.grab().save(path);
    spdlog::info("Screenshot {} {}", saved ? "saved to" : "could not be saved to", path.toStdString());
    ok_ = ok_ && saved;
  }

  void finish() { app_.exit(ok_ ? 0 : 1); }

  void initial() {
    save(window_, plan_.path);
    if (auto* body = window_.findChild<QScrollArea*>("body"); body && body->widget()) {
      save(*body->widget(), sibling(plan_.path, "body"));
    }
    if (!plan_.song) return finish();
    window_.on_drop({std::nullopt, {*plan_.song}}, "audio");
    wait_for_waveform(0);
  }

  void wait_for_waveform(int waited) {
    if (!window_.song_panel().peaks().empty()) return select_segment();
    if (waited >= kWaveformWaitMs) {
      spdlog::error("Screenshot: the waveform of {} did not load", *plan_.song);
      ok_ = false;
      return finish();
    }
    after(kPollMs, [waited](Tour& tour) { tour.wait_for_waveform(waited + kPollMs); });
  }

  // Drags the handles in as a user would, then plays the segment.
  void select_segment() {
    SongPanel& song = window_.song_panel();
    const int n = static_cast<int>(song.peaks().size());
    const auto drag = [&song](int from, int to) {
      song.wave_click(from);
      song.wave_drag(to);
      song.wave_release();
    };
    drag(0, n * 18 / 100);
    drag(n - 1, n * 80 / 100);
    song.play_button()->click();
    after(2500, [](Tour& tour) { tour.playing(); });
  }

  void playing() {
    save(window_, sibling(plan_.path, "song"));
    window_.song_panel().stop_segment();
    // A real job on the song, seen mid-way, then stopped with Cancel.
    window_.generate_button()->click();
    wait_for_stage(0);
  }

  void wait_for_stage(int waited) {
    const QString stage = window_.job_progress().stage_label()->text();
    if (stage.startsWith("7 / ") || waited >= kWaveformWaitMs) {
      save(window_, sibling(plan_.path, "progress"));
      window_.cancel_job();
      return wait_for_stop(0);
    }
    after(kPollMs, [waited](Tour& tour) { tour.wait_for_stage(waited + kPollMs); });
  }

  void wait_for_stop(int waited) {
    if (window_.job_running() && waited < kWaveformWaitMs) {
      after(kPollMs, [waited](Tour& tour) { tour.wait_for_stop(waited + kPollMs); });
      return;
    }
    save(window_, sibling(plan_.path, "stopped"));
    // A whole job now, for its cuts on the waveform; nothing is opened.
    if (auto* open = qobject_cast<QCheckBox*>(window_.settings_panel().control("auto_open_var"))) {
      open->setChecked(false);
    }
    window_.generate_button()->click();
    wait_for_cuts(0);
  }

  // The beat grid, the sections and the finished job's cuts drawn.
  void wait_for_cuts(int waited) {
    const SongPanel& song = window_.song_panel();
    // The job's own post-export dialog comes 100 ms after it ends.
    const bool drawn =
        song.beat_preview() && !song.cuts().empty() && !window_.job_running() && window_.post_export_dialog();
    if (!drawn && waited < kJobWaitMs) {
      after(kPollMs, [waited](Tour& tour) { tour.wait_for_cuts(waited + kPollMs); });
      return;
    }
    if (!drawn) {
      spdlog::error("Screenshot: the beat grid or the cuts of {} were not drawn", *plan_.song);
      ok_ = false;
    }
    save(window_, sibling(plan_.path, "grid"));
    SongPanel& panel = window_.song_panel();
    save(*panel.canvas(), sibling(plan_.path, "grid-canvas"));
    // The same grid at twice the tempo, as the ×2 button makes it.
    panel.double_button()->click();
    save(window_, sibling(plan_.path, "grid-doubled"));
    panel.double_button()->click();
    show_dialog();
  }

  // The finished job's dialog, or one for a file of the temporary folder.
  void show_dialog() {
    dialog_ = window_.post_export_dialog();
    if (!dialog_) {
      const std::string otio = QDir::temp().filePath("kestrun_demo-song.otio").toStdString();
      dialog_ = window_.show_post_export_dialog(otio);
    }
    after(700, [](Tour& tour) { tour.dialog(); });
  }

  void dialog() {
    if (dialog_) {
      save(*dialog_, sibling(plan_.path, "dialog"));
      dialog_->close();
    } else {
      ok_ = false;
    }
    window_.show_update_banner("1.0.38", "https://example.invalid/download");
    after(500, [](Tour& tour) { tour.banner(); });
  }

  void banner() {
    save(window_, sibling(plan_.path, "banner"));
    finish();
  }

  QApplication& app_;
  MainWindow& window_;
  ScreenshotPlan plan_;
  QPointer<PostExportDialog> dialog_;
  bool ok_ = true;
};

}  // namespace

std::optional<ScreenshotPlan> screenshot_plan_from_env() {
  const char* target = std::getenv("KESTRUN_SCREENSHOT");
  if (!target || !*target) return std::nullopt;
  ScreenshotPlan plan{QString::fromLocal8Bit(target), std::nullopt};
  if (const char* song = std::getenv("KESTRUN_SCREENSHOT_SONG"); song && *song) plan.song = song;
  return plan;
}

void run_screenshot_tour(QApplication& app, MainWindow& window, const ScreenshotPlan& plan) {
  std::make_shared<Tour>(app, window, plan)->start();
}

}  // namespace kestrun
