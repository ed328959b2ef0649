#include "ui/screenshot_tour.h"

#include <cstdlib>
#include <functional>
#include <memory>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <spdlog/spdlog.h>
#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>
#include <QWheelEvent>

#include "pipeline/job_context.h"
#include "ui/clips_panel.h"
#include "ui/job_progress.h"
#include "ui/main_window.h"
#include "ui/post_export_dialog.h"
#include "ui/song_panel.h"
#include "ui/wave_canvas.h"

namespace kestrun {

namespace {

// How long the tour waits for one step (a waveform, a clip list, a job) at most.
constexpr int kStepWaitMs = 30000;
// A whole job on the song.
constexpr int kJobWaitMs = 240000;
constexpr int kPollMs = 100;

// Puts `what` in front of the extension: "shot.png" with "body" gives "shot-body.png", and so does
// "shot".
QString sibling(const QString& path, const QString& what) {
  QString base = path;
  if (base.endsWith(".png")) base.chop(4);
  return base + "-" + what + ".png";
}

// The settings as words, to see that scrolling changed none of them.
std::string settings_words(const MainWindow& window) { return job_report_json(window.settings(), {}).dump(); }

// The steps run one after another on the event loop; `ok` collects whether
// every picture was saved and every step went as expected.
class Tour : public std::enable_shared_from_this<Tour> {
 public:
  Tour(QApplication& app, MainWindow& window, ScreenshotPlan plan)
      : app_(app), window_(window), plan_(std::move(plan)) {}

  void start() {
    after(1000, [](Tour& tour) { tour.initial(); });
  }

 private:
  // The captured shared pointer keeps the tour alive between steps, since nothing else holds it
  // once run_screenshot_tour() has returned. The window is the timer's context object, so a
  // pending step is dropped if the window is destroyed first.
  void after(int ms, std::function<void(Tour&)> step) {
    QTimer::singleShot(ms, &window_, [self = shared_from_this(), step = std::move(step)] { step(*self); });
  }

  // Polls `done` until it holds or `limit_ms` passes, then goes on with `next`;
  // a step that never holds fails the tour with `what`.
  void wait_for(const char* what, std::function<bool(Tour&)> done, std::function<void(Tour&)> next,
                int limit_ms = kStepWaitMs, int waited = 0) {
    if (done(*this)) return next(*this);
    if (waited >= limit_ms) {
      fail(fmt::format("{} did not happen within {} s", what, limit_ms / 1000));
      return next(*this);
    }
    after(kPollMs,
          [what, done = std::move(done), next = std::move(next), limit_ms, waited](Tour& tour) mutable {
            tour.wait_for(what, std::move(done), std::move(next), limit_ms, waited + kPollMs);
          });
  }

  void fail(const std::string& why) {
    spdlog::error("Screenshot tour: {}", why);
    ok_ = false;
  }

  void save(QWidget& widget, const QString& path) { record(widget.grab().save(path), path); }

  void record(bool saved, const QString& path) {
    spdlog::info("Screenshot {} {}", saved ? "saved to" : "could not be saved to", path.toStdString());
    ok_ = ok_ && saved;
  }

  void finish() { app_.exit(ok_ ? 0 : 1); }

  QScrollArea* body() const { return window_.findChild<QScrollArea*>("body"); }

  void initial() {
    // Without a window manager nothing gives the window the keyboard.
    window_.activateWindow();
    save(window_, plan_.path);
    if (QScrollArea* page = body(); page && page->widget())
      save(*page->widget(), sibling(plan_.path, "body"));
    if (!plan_.song) return finish();
    window_.on_drop({std::nullopt, {*plan_.song}}, "audio");
    wait_for(
        "the song's waveform", [](Tour& tour) { return !tour.window_.song_panel().peaks().empty(); },
        [](Tour& tour) { tour.select_segment(); });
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
    if (!plan_.clips) return scroll_with_wheel();
    window_.on_drop({std::nullopt, {*plan_.clips}}, "clips");
    wait_for(
        "the clip list", [](Tour& tour) { return !tour.window_.clips_panel().reading(); },
        [](Tour& tour) { tour.clips_read(); });
  }

  void clips_read() {
    ClipsPanel& clips = window_.clips_panel();
    if (QScrollArea* page = body()) page->ensureWidgetVisible(clips.list(), 0, 10);
    // Tabbed into and moved down a row with the keyboard.
    clips.list()->setFocus(Qt::TabFocusReason);
    clips.list()->selectRow(1);
    after(300, [](Tour& tour) {
      tour.save(tour.window_, sibling(tour.plan_.path, "clips"));
      tour.window_.clips_panel().list()->clearFocus();
      tour.scroll_with_wheel();
    });
  }

  // The wheel turned notch by notch over whatever lies under the pointer in
  // the middle of the page, as a user reads down through the settings.
  void scroll_with_wheel() {
    QScrollArea* page = body();
    if (!page) return generate();
    page->verticalScrollBar()->setValue(0);
    settings_before_ = settings_words(window_);
    wheel_notch(page, 0);
  }

  void wheel_notch(QScrollArea* page, int notch) {
    QScrollBar* bar = page->verticalScrollBar();
    if (bar->value() >= bar->maximum() || notch >= 80) {
      if (bar->value() < bar->maximum()) fail("the wheel did not reach the end of the page");
      if (settings_words(window_) != settings_before_) fail("scrolling with the wheel changed a setting");
      after(300, [](Tour& tour) {
        tour.save(tour.window_, sibling(tour.plan_.path, "scrolled"));
        tour.generate();
      });
      return;
    }
    // Alternately over the left and the right half, where the sliders and menus are.
    const QPoint local(page->viewport()->width() * (notch % 2 == 0 ? 1 : 3) / 4,
                       page->viewport()->height() / 2);
    const QPoint global = page->viewport()->mapToGlobal(local);
    QWidget* under = page->viewport()->childAt(local);
    // As Qt hands a real wheel on: to the widget under the pointer, then up
    // through its parents until one takes it.
    for (QWidget* w = under ? under : page->viewport(); w; w = w->parentWidget()) {
      QWheelEvent wheel(QPointF(w->mapFromGlobal(global)), QPointF(global), QPoint(), QPoint(0, -120),
                        Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
      QApplication::sendEvent(w, &wheel);
      if (wheel.isAccepted() || w == page) break;
    }
    after(60, [page, notch](Tour& tour) { tour.wheel_notch(page, notch + 1); });
  }

  // A real job on the song and the clips, seen mid-way, then stopped with Cancel.
  void generate() {
    window_.generate_button()->click();
    wait_for(
        "stage 7 of the first job",
        [](Tour& tour) { return tour.window_.job_progress().stage_label()->text().startsWith("7 / "); },
        [](Tour& tour) {
          tour.save(tour.window_, sibling(tour.plan_.path, "progress"));
          tour.window_.cancel_job();
          tour.wait_for(
              "the end of the cancelled job", [](Tour& t) { return !t.window_.job_running(); },
              [](Tour& t) { t.stopped(); });
        });
  }

  // Generate again, and this time the job runs to its end and opens its dialog.
  void stopped() {
    save(window_, sibling(plan_.path, "stopped"));
    window_.generate_button()->click();
    wait_for(
        "the second job's post-export dialog, the song's beat grid and the job's cuts on it",
        [](Tour& tour) {
          const SongPanel& song = tour.window_.song_panel();
          return !tour.window_.job_running() && tour.window_.post_export_dialog() != nullptr &&
                 song.beat_preview() && !song.cuts().empty();
        },
        [](Tour& tour) { tour.after(700, [](Tour& t) { t.exported(); }); }, kJobWaitMs);
  }

  void exported() {
    save(window_, sibling(plan_.path, "done"));
    // The waveform with the grid and the cuts, then the grid at twice the
    // tempo, as the ×2 button makes it.
    SongPanel& song = window_.song_panel();
    if (QScrollArea* page = body()) page->verticalScrollBar()->setValue(0);
    save(window_, sibling(plan_.path, "grid"));
    save(*song.canvas(), sibling(plan_.path, "grid-canvas"));
    song.double_button()->click();
    save(window_, sibling(plan_.path, "grid-doubled"));
    song.double_button()->click();
    PostExportDialog* dialog = window_.post_export_dialog();
    if (!dialog) return banner();
    save(*dialog, sibling(plan_.path, "dialog"));
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      const QString path = sibling(plan_.path, "screen");
      record(screen->grabWindow(0).save(path), path);
    }
    // The dialog's own button shows the folder, then OK closes it.
    dialog->folder_button()->click();
    dialog->ok_button()->click();
    banner();
  }

  void banner() {
    window_.show_update_banner("1.0.38", "https://example.invalid/download");
    after(500, [](Tour& tour) {
      tour.save(tour.window_, sibling(tour.plan_.path, "banner"));
      tour.finish();
    });
  }

  QApplication& app_;
  MainWindow& window_;
  ScreenshotPlan plan_;
  std::string settings_before_;
  bool ok_ = true;
};

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

}  // namespace

std::optional<ScreenshotPlan> screenshot_plan_from_env() {
  const auto target = env_text("KESTRUN_SCREENSHOT");
  if (!target) return std::nullopt;
  return ScreenshotPlan{QString::fromStdString(*target), env_text("KESTRUN_SCREENSHOT_SONG"),
                        env_text("KESTRUN_SCREENSHOT_CLIPS")};
}

void prepare_screenshot_options(WindowOptions& options) {
  options.job_services.system.start_detached = [](const std::vector<std::string>& argv) {
    spdlog::info("Screenshot tour: not started: {}", fmt::join(argv, " "));
  };
  options.job_services.system.start_and_wait_briefly = [](const std::vector<std::string>& argv, double) {
    spdlog::info("Screenshot tour: not started: {}", fmt::join(argv, " "));
    return std::optional<int>(0);
  };
}

void run_screenshot_tour(QApplication& app, MainWindow& window, const ScreenshotPlan& plan) {
  std::make_shared<Tour>(app, window, plan)->start();
}

}  // namespace kestrun
