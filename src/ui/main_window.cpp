/*
 * Assembles the main window from its panels, connects their signals and gathers their values into
 * the settings of a job. The panels get their services as callbacks, taken from the options or
 * filled in with the real decoder, previewer and prober. The task queue, the segment store, the
 * step tracker and the job counter are held through shared pointers, so work that holds them can
 * outlast the window. Log lines from such work reach the pane through the queue, which the
 * destructor detaches. The widgets must exist before the signals are wired or a line is logged,
 * which fixes the order in the constructor.
 */
#include "ui/main_window.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <QCloseEvent>
#include <QDialog>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include "app/version.h"
#include "media/audio_decode.h"
#include "media/media_facts.h"
#include "ui/clips_panel.h"
#include "ui/control_input.h"
#include "ui/help_topics.h"
#include "ui/help_window.h"
#include "ui/job_progress.h"
#include "ui/log_pane.h"
#include "ui/settings_panel.h"
#include "ui/song_panel.h"
#include "ui/theme.h"
#include "ui/ui_tasks.h"
#include "ui/widgets.h"

namespace kestrun {

UpdateChecker telemetry_update_checker() {
  return [](std::function<void(const telemetry::UpdateNotice&)> on_newer) {
    return telemetry::start_update_check(std::move(on_newer));
  };
}

WindowDialogs system_dialogs() {
  return {
      [](QWidget* parent) -> std::optional<std::string> {
        const QString path = QFileDialog::getOpenFileName(parent, QString(), QString(),
                                                          "Audio (*.mp3 *.wav *.m4a *.aac *.flac)");
        // Qt returns an empty path when the dialog is cancelled, which becomes nullopt here.
        if (path.isEmpty()) return std::nullopt;
        return path.toStdString();
      },
      [](QWidget* parent) -> std::optional<std::string> {
        const QString path = QFileDialog::getExistingDirectory(parent);
        if (path.isEmpty()) return std::nullopt;
        return path.toStdString();
      },
      [](QWidget* parent, const QString& title, const QString& text) {
        QMessageBox::critical(parent, title, text);
      },
  };
}

ScreenArea system_screen_area() {
  return [](const QWidget& window) {
    // A window without a screen falls back to the primary one. With no screen at all the size is
    // empty, which window_sizes reads as unknown.
    const QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry().size() : QSize();
  };
}

WindowSizes window_sizes(QSize available) {
  WindowSizes sizes{{780, 900}, {820, 950}};
  if (available.isEmpty()) return sizes;
  // Width and height are limited separately: an area of 1366 x 728 gives a minimum of 780 x 728
  // and an initial size of 820 x 728.
  return {sizes.minimum.boundedTo(available), sizes.initial.boundedTo(available)};
}

// The tracker reads options_ and not the parameter, which has been moved from by then, so the
// class must declare options_ before tracked_steps_.
MainWindow::MainWindow(WindowOptions options)
    : options_(std::move(options)),
      tasks_(std::make_shared<UiTaskQueue>(this)),
      segment_(std::make_shared<SegmentStore>()),
      tracked_steps_(std::make_shared<StepTracker>(options_.reporter)),
      running_jobs_(std::make_shared<std::atomic<int>>(0)) {
  setWindowTitle(qstr(fmt::format("Kestrun {} — Beat Sync for DaVinci Resolve", kAppVersion)));
  fit_to_screen();
  const GenerationSettings defaults;
  // Filled before build_ui, which hands this same store to the song panel.
  segment_->set({defaults.audio_seg_start_var, defaults.audio_seg_end_var});
  build_ui();
  wire_signals();
  log(kFirstLogLine);
  // With the window as the timer's context, the check does not fire once the window is destroyed.
  QTimer::singleShot(kUpdateCheckDelayMs, this, [this] { check_for_update(); });
}

MainWindow::~MainWindow() {
  // A running job is abandoned: whatever it still asks for is dropped.
  tasks_->detach();
}

// ---- Logging and state ----------------------------------------------------

void MainWindow::log(const std::string& message) {
  // The line is queued even on the window's own thread, so it takes its turn with lines other
  // threads have posted. There the queue is then run at once; from another thread the line waits
  // for the window's thread.
  tasks_->post([this, message] { append_log(message); });
  if (QThread::currentThread() == thread()) tasks_->run_pending();
}

LogSink MainWindow::log_sink() const {
  // The sink shares ownership of the queue, so it can still be called after the window is gone.
  // The bare window pointer is used only inside the posted task, so it relies on the detach in the
  // destructor. The cast is there because append_log is not const.
  return [tasks = tasks_, window = const_cast<MainWindow*>(this)](const std::string& line) {
    tasks->post([window, line] { window->append_log(line); });
  };
}

void MainWindow::append_log(const std::string& message) { log_pane_->append(message); }

void MainWindow::show_job_cuts(const std::string& song, std::vector<double> cut_times) {
  song_panel_->show_cuts(song, std::move(cut_times));
}

GenerationSettings MainWindow::settings() const {
  // The panel's values are the base, and the song, the clips and the segment are written over
  // them. The corrections go in last, on settings that already hold those three.
  GenerationSettings settings = settings_panel_->values();
  settings.audio_path = song_panel_->song();
  settings.clips_files = clips_panel_->files();
  const SegmentBounds segment = segment_->get();
  settings.audio_seg_start_var = segment.start_s;
  settings.audio_seg_end_var = segment.end_s;
  song_panel_->add_corrections(settings);
  return settings;
}

SegmentBounds MainWindow::segment_bounds() const { return segment_->get(); }

void MainWindow::set_segment_bounds(SegmentBounds bounds) { segment_->set(bounds); }

std::set<std::string> MainWindow::tracked_steps() const { return tracked_steps_->tracked(); }

bool MainWindow::job_running() const { return running_jobs_->load() > 0; }

bool MainWindow::background_work_running() const {
  return job_running() || song_panel_->beat_preview_running();
}

// Takes the same two tags that wire_signals passes to on_drop; any other tag gives nullptr.
DropZone* MainWindow::drop_zone(const std::string& tag) const {
  if (tag == "audio") return song_panel_->drop_area().zone();
  if (tag == "clips") return clips_panel_->drop_area().zone();
  return nullptr;
}

// ---- Help ------------------------------------------------------------------

QWidget* MainWindow::show_help(const std::string& key) {
  const HelpTopic* topic = find_help_topic(key);
  // An unknown key is logged and opens nothing, so callers must expect nullptr.
  if (!topic) {
    spdlog::error("No help topic '{}'", key);
    return nullptr;
  }
  QDialog* window = make_help_window(*topic, this);
  window->show();
  // The help window deletes itself when closed. As the timer's context it cancels the call if that
  // happens within the 50 ms.
  QTimer::singleShot(50, window, [window] {
    window->raise();
    window->activateWindow();
  });
  return window;
}

void MainWindow::fit_to_screen() {
  // Without a screen_area callback the size stays empty, and the default sizes apply unbounded.
  QSize available = options_.screen_area ? options_.screen_area(*this) : QSize();
  // The system's title bar and borders, once the window has them.
  if (!available.isEmpty()) available -= frameGeometry().size() - size();
  const WindowSizes sizes = window_sizes(available);
  // The minimum goes first because Qt does not resize a window below it. On a small screen it has
  // to come down before the window can shrink.
  setMinimumSize(sizes.minimum);
  // Before the first show the window takes its initial size; afterwards it is only ever shrunk, so
  // a size the user chose is kept if it fits. With 1366 x 728 available and a frame adding 2 x 30,
  // an 820 x 728 window becomes 820 x 698.
  if (!shown_) {
    resize(sizes.initial);
  } else if (!available.isEmpty()) {
    resize(size().boundedTo(available));
  }
}

void MainWindow::showEvent(QShowEvent* event) {
  DropWindow::showEvent(event);
  // Only the first show fits the window again, now that the frame can be measured. The flag is set
  // before the call so that fit_to_screen shrinks the current size and does not start over from
  // the initial one.
  if (shown_) return;
  shown_ = true;
  fit_to_screen();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // A preview does not play on after its window.
  song_panel_->stop_segment();
  // Non-modal dialogs such as help can still be open at this point. Only dialogs that are direct
  // children of the window are closed.
  for (auto* dialog : findChildren<QDialog*>(Qt::FindDirectChildrenOnly)) dialog->close();
  DropWindow::closeEvent(event);
}

// ---- Layout ----------------------------------------------------------------

SongServices MainWindow::song_services() {
  // A decoder given in the options wins. The default one copies the tools into the lambda, so it
  // does not depend on the window staying alive; the previewer below does the same with the
  // services.
  SongDecoder decode = options_.decode_song;
  if (!decode) {
    decode = [tools = options_.job_services.tools](const std::string& song) {
      return decode_audio(song, kWaveSampleRate, tools);
    };
  }
  SongPreviewer preview = options_.preview_song;
  if (!preview) {
    preview = [services = options_.job_services](const GenerationSettings& settings) {
      return preview_song(settings, services);
    };
  }
  // The settings callback checks for the panel because build_body creates the song panel first,
  // and a call before the settings panel exists gets the defaults. Of the two log callbacks, the
  // first goes through the queue, while the second writes straight to the pane and so belongs on
  // the window's thread.
  return {
      tasks_,
      segment_,
      std::move(decode),
      std::move(preview),
      [this] { return settings_panel_ ? settings_panel_->values() : GenerationSettings{}; },
      options_.job_services.tools,
      options_.start_player,
      options_.clock,
      [this](const std::string& line) { log(line); },
      [this](const std::string& line) { append_log(line); },
  };
}

ClipServices MainWindow::clip_services() {
  ClipProber probe = options_.probe_clip;
  if (!probe) {
    probe = [tools = options_.job_services.tools](const std::string& clip) {
      return probe_media_facts(clip, tools);
    };
  }
  return {tasks_, std::move(probe)};
}

void MainWindow::build_ui() {
  auto* layout = column(this);
  layout->addWidget(build_header());
  // Only the body has a stretch factor, so it takes the extra height when the window grows.
  layout->addWidget(build_body(), 1);
  layout->addWidget(build_generate_button());
  job_progress_ = new JobProgress(this);
  layout->addWidget(job_progress_);
  layout->addWidget(build_log_pane());
  // Must come after all the panels are added, since it reaches only the controls that exist at the
  // time of the call.
  apply_control_input(this);
  focus_ring_ = new FocusRing(this);
}

QWidget* MainWindow::build_header() {
  header_ = new QWidget(this);
  auto* row = row_layout(header_, 20, 20, 20, 5);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(0);
  titles->addWidget(make_label("🎵 Kestrun", header_, 28, true), 0, Qt::AlignLeft);
  titles->addWidget(
      make_label("Beat-synced auto-edit for DaVinci Resolve", header_, 12, false, theme::gray(70)), 0,
      Qt::AlignLeft);
  row->addLayout(titles, 1);
  return header_;
}

QWidget* MainWindow::build_body() {
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName("body");
  scroll->setFrameShape(QFrame::NoFrame);
  // The body follows the width of the view, which is why the horizontal scroll bar can be switched
  // off.
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->viewport()->setAutoFillBackground(false);

  auto* body = new QWidget(scroll);
  body->setAutoFillBackground(false);
  auto* layout = column(body);
  song_panel_ = new SongPanel(song_services(), dnd_available(), body);
  layout->addWidget(song_panel_);
  clips_panel_ = new ClipsPanel(clip_services(), dnd_available(), body);
  layout->addWidget(clips_panel_);
  settings_panel_ = new SettingsPanel(body);
  layout->addWidget(settings_panel_);
  // Takes up spare height, so the panels stay together at the top of a tall window.
  layout->addStretch(1);
  scroll->setWidget(body);
  return padded(scroll, 20, 10, 10);
}

QWidget* MainWindow::build_generate_button() {
  generate_btn_ = new QPushButton(button_text(kGenerateText), this);
  generate_btn_->setObjectName("generate");
  generate_btn_->setFont(theme::font(16, true));
  generate_btn_->setFixedHeight(52);
  // The rules find the button by the object name set above, so the two must change together.
  generate_btn_->setStyleSheet(
      QString("QPushButton#generate { background-color: %1; color: white; border: none;"
              " border-radius: 6px; }"
              "QPushButton#generate:hover { background-color: %2; }"
              "QPushButton#generate:disabled { background-color: %3; color: %4; }")
          .arg(theme::css(theme::kAccent), theme::css(theme::kAccentHover), theme::css(theme::gray(30)),
               theme::css(theme::gray(70))));
  return padded(generate_btn_, 20, 5, 5);
}

QWidget* MainWindow::build_log_pane() {
  log_pane_ = new LogPane(this);
  return log_pane_;
}

// ---- Signals ---------------------------------------------------------------

void MainWindow::wire_signals() {
  // Both zones share on_drop, and the tag tells it which one the payload came from.
  connect(&song_panel_->drop_area(), &DropArea::dropped, this,
          [this](const DropPayload& payload) { on_drop(payload, "audio"); });
  connect(&song_panel_->drop_area(), &DropArea::browse_requested, this, [this] { browse_audio(); });
  connect(&clips_panel_->drop_area(), &DropArea::dropped, this,
          [this](const DropPayload& payload) { on_drop(payload, "clips"); });
  connect(&clips_panel_->drop_area(), &DropArea::browse_requested, this, [this] { browse_clips(); });
  connect(settings_panel_, &SettingsPanel::help_requested, this,
          [this](const std::string& key) { show_help(key); });
  connect(settings_panel_, &SettingsPanel::time_signature_changed, song_panel_, &SongPanel::settings_changed);
  connect(generate_btn_, &QPushButton::clicked, this, [this] { run(); });
  connect(job_progress_, &JobProgress::cancel_requested, this, [this] { cancel_job(); });
}

}  // namespace kestrun
