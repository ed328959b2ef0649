#include "ui/main_window.h"

#include <chrono>

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <QCloseEvent>
#include <QDialog>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include "app/core/threads.h"
#include "app/telemetry/crash_hooks.h"
#include "app/version.h"
#include "media/audio_decode.h"
#include "pipeline/generation_job.h"
#include "ui/clips_panel.h"
#include "ui/help_topics.h"
#include "ui/help_window.h"
#include "ui/log_pane.h"
#include "ui/post_export_dialog.h"
#include "ui/settings_panel.h"
#include "ui/song_panel.h"
#include "ui/theme.h"
#include "ui/ui_tasks.h"
#include "ui/widgets.h"

namespace kestrun {

namespace {

// What a job sees of the window. It only touches shared, thread-safe pieces,
// so it stays valid when the window goes away while the job still runs.
class WindowJobHost : public JobHost {
 public:
  WindowJobHost(MainWindow* window, std::shared_ptr<UiTaskQueue> tasks, std::shared_ptr<SegmentStore> segment)
      : window_(window), tasks_(std::move(tasks)), segment_(std::move(segment)) {}

  void log(const std::string& line) override {
    tasks_->post([window = window_, line] { window->append_log(line); });
  }

  SegmentBounds segment_bounds() override { return segment_->get(); }

  void show_post_export_dialog(const std::string& otio_path, int delay_ms) override {
    tasks_->post([window = window_, otio_path, delay_ms] {
      QTimer::singleShot(delay_ms, window,
                         [window, otio_path] { window->show_post_export_dialog(otio_path); });
    });
  }

  void job_finished() override {
    tasks_->post([window = window_] { window->restore_action_btn(); });
  }

 private:
  MainWindow* window_;  // used only by tasks, which run while the window lives
  std::shared_ptr<UiTaskQueue> tasks_;
  std::shared_ptr<SegmentStore> segment_;
};

}  // namespace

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

MainWindow::MainWindow(WindowOptions options)
    : options_(std::move(options)),
      tasks_(std::make_shared<UiTaskQueue>(this)),
      segment_(std::make_shared<SegmentStore>()),
      tracked_steps_(std::make_shared<StepTracker>(options_.reporter)),
      running_jobs_(std::make_shared<std::atomic<int>>(0)) {
  setWindowTitle(qstr(fmt::format("Kestrun {} — Beat Sync for DaVinci Resolve", kAppVersion)));
  resize(820, 950);
  setMinimumSize(780, 900);
  const GenerationSettings defaults;
  segment_->set({defaults.audio_seg_start_var, defaults.audio_seg_end_var});
  build_ui();
  wire_signals();
  log(kFirstLogLine);
  QTimer::singleShot(kUpdateCheckDelayMs, this, [this] { check_for_update(); });
}

MainWindow::~MainWindow() {
  // A running job is abandoned: whatever it still asks for is dropped.
  tasks_->detach();
}

// ---- Logging and job hand-back --------------------------------------------

void MainWindow::log(const std::string& message) {
  tasks_->post([this, message] { append_log(message); });
  if (QThread::currentThread() == thread()) tasks_->run_pending();
}

LogSink MainWindow::log_sink() const {
  return [tasks = tasks_, window = const_cast<MainWindow*>(this)](const std::string& line) {
    tasks->post([window, line] { window->append_log(line); });
  };
}

void MainWindow::append_log(const std::string& message) { log_pane_->append(message); }

void MainWindow::restore_action_btn() {
  action_btn->setText(button_text(kGenerateText));
  action_btn->setEnabled(true);
}

GenerationSettings MainWindow::settings() const {
  GenerationSettings settings = settings_panel_->values();
  settings.audio_path = song_panel_->song();
  settings.clips_files = clips_panel_->files();
  const SegmentBounds segment = segment_->get();
  settings.audio_seg_start_var = segment.start_s;
  settings.audio_seg_end_var = segment.end_s;
  return settings;
}

SegmentBounds MainWindow::segment_bounds() const { return segment_->get(); }

void MainWindow::set_segment_bounds(SegmentBounds bounds) { segment_->set(bounds); }

std::set<std::string> MainWindow::tracked_steps() const { return tracked_steps_->tracked(); }

bool MainWindow::job_running() const { return running_jobs_->load() > 0; }

DropZone* MainWindow::drop_zone(const std::string& tag) const {
  if (tag == "audio") return song_panel_->drop_area().zone();
  if (tag == "clips") return clips_panel_->drop_area().zone();
  return nullptr;
}

// ---- Actions ---------------------------------------------------------------

void MainWindow::guarded(const char* action, const std::function<void()>& body) {
  try {
    body();
  } catch (...) {
    // Reported like any failure that escapes an event handler; the window
    // goes on. The warning keeps the action's name in the diagnostic log
    // without counting as a second error report.
    try {
      std::rethrow_exception(std::current_exception());
    } catch (const std::exception& error) {
      spdlog::warn("Window action '{}' failed: {}", action, error.what());
    } catch (...) {
      spdlog::warn("Window action '{}' failed", action);
    }
    telemetry::handle_ui_callback_error(std::current_exception());
  }
}

void MainWindow::run() {
  guarded("generate", [this] {
    if (!song_panel_->song()) {
      options_.dialogs.show_error(this, "Errore", "Audio richiesto");
      return;
    }
    action_btn->setEnabled(false);
    action_btn->setText(button_text(kWorkingText));
    try {
      start_job(settings());
    } catch (...) {
      restore_action_btn();
      throw;
    }
  });
}

void MainWindow::start_job(GenerationSettings settings) {
  auto host = std::make_shared<WindowJobHost>(this, tasks_, segment_);
  auto usage = std::make_shared<TrackedUsage>(tracked_steps_);
  auto running = running_jobs_;
  ++*running;
  try {
    start_detached_thread(
        [settings = std::move(settings), services = options_.job_services, host, usage, running]() mutable {
          // The job reports its own failures; one that escapes it still counts
          // the job as ended before it goes to the thread handler.
          struct Ended {
            std::shared_ptr<std::atomic<int>> running;
            ~Ended() { --*running; }
          } ended{running};
          try {
            GenerationJob(std::move(settings), *host, *usage, std::move(services)).run();
          } catch (...) {
            host->job_finished();
            throw;
          }
        });
  } catch (...) {
    --*running;
    throw;
  }
}

void MainWindow::on_drop(const DropPayload& payload, const std::string& tag) {
  guarded("drop", [&] {
    const auto paths = dropped_paths(payload);
    if (DropZone* zone = drop_zone(tag)) zone->set_border(theme::kDropIdle);
    if (paths.empty()) return;
    if (tag == "audio") {
      drop_song(paths);
    } else if (tag == "clips") {
      drop_clips(paths);
    }
    if (song_panel_->song()) track_step("audio_loaded");
    if (!clips_panel_->files().empty()) track_step("clips_loaded");
  });
}

void MainWindow::drop_song(const std::vector<std::string>& paths) {
  const auto song = first_song(paths);
  if (!song) return;
  song_panel_->set_song(*song);
  log("Audio: " + file_name_of(*song));
}

void MainWindow::drop_clips(const std::vector<std::string>& paths) {
  ClipsChoice choice = choose_clips(paths, options_.folders);
  const std::size_t count = choice.files.size();
  switch (choice.kind) {
    case ClipsChoice::Kind::none:
      return;
    case ClipsChoice::Kind::folder:
      clips_panel_->set_clips(std::move(choice.files), folder_status_text(choice.folder, count));
      break;
    case ClipsChoice::Kind::videos:
      clips_panel_->set_clips(std::move(choice.files), videos_status_text(count));
      break;
  }
  log(fmt::format("Clips: {}", count));
}

void MainWindow::browse_audio() {
  guarded("browse audio", [this] {
    const auto path = options_.dialogs.open_audio_file(this);
    if (!path) return;
    song_panel_->set_song(*path);
    track_step("audio_loaded");
  });
}

void MainWindow::browse_clips() {
  guarded("browse clips", [this] {
    const auto folder = options_.dialogs.choose_folder(this);
    if (!folder) return;
    auto files = options_.folders.list_videos(*folder);
    const std::size_t count = files.size();
    clips_panel_->set_clips(std::move(files), folder_status_text(*folder, count));
    track_step("clips_loaded");
  });
}

void MainWindow::track_step(const std::string& step) { tracked_steps_->track(step); }

QWidget* MainWindow::show_help(const std::string& key) {
  const HelpTopic* topic = find_help_topic(key);
  if (!topic) {
    spdlog::error("No help topic '{}'", key);
    return nullptr;
  }
  QDialog* window = make_help_window(*topic, this);
  window->show();
  QTimer::singleShot(50, window, [window] {
    window->raise();
    window->activateWindow();
  });
  return window;
}

void MainWindow::closeEvent(QCloseEvent* event) {
  for (auto* dialog : findChildren<QDialog*>(Qt::FindDirectChildrenOnly)) dialog->close();
  DropWindow::closeEvent(event);
}

// ---- Layout ----------------------------------------------------------------

SongServices MainWindow::song_services() {
  SongDecoder decode = options_.decode_song;
  if (!decode) {
    decode = [tools = options_.job_services.tools](const std::string& song) {
      return decode_audio(song, kWaveSampleRate, tools);
    };
  }
  return {
      tasks_,
      segment_,
      std::move(decode),
      options_.job_services.tools,
      options_.start_player,
      options_.clock,
      [this](const std::string& line) { log(line); },
      [this](const std::string& line) { append_log(line); },
  };
}

void MainWindow::build_ui() {
  auto* layout = column(this);
  layout->addWidget(build_header());
  layout->addWidget(build_body(), 1);
  layout->addWidget(build_generate_button());
  layout->addWidget(build_log_pane());
}

QWidget* MainWindow::build_header() {
  header_frame = new QWidget(this);
  auto* row = row_layout(header_frame, 20, 20, 20, 5);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(0);
  titles->addWidget(make_label("🎵 Kestrun", header_frame, 28, true), 0, Qt::AlignLeft);
  titles->addWidget(
      make_label("Beat-synced auto-edit for DaVinci Resolve", header_frame, 12, false, theme::gray(70)), 0,
      Qt::AlignLeft);
  row->addLayout(titles, 1);
  return header_frame;
}

QWidget* MainWindow::build_body() {
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName("body");
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->viewport()->setAutoFillBackground(false);

  auto* body = new QWidget(scroll);
  body->setAutoFillBackground(false);
  auto* layout = column(body);
  song_panel_ = new SongPanel(song_services(), dnd_available, body);
  layout->addWidget(song_panel_);
  clips_panel_ = new ClipsPanel(dnd_available, body);
  layout->addWidget(clips_panel_);
  settings_panel_ = new SettingsPanel(body);
  layout->addWidget(settings_panel_);
  layout->addStretch(1);
  scroll->setWidget(body);
  return padded(scroll, 20, 10, 10);
}

QWidget* MainWindow::build_generate_button() {
  action_btn = new QPushButton(button_text(kGenerateText), this);
  action_btn->setObjectName("generate");
  action_btn->setFont(theme::font(16, true));
  action_btn->setFixedHeight(52);
  action_btn->setStyleSheet(QString("QPushButton#generate { background-color: %1; color: white; border: none;"
                                    " border-radius: 6px; }"
                                    "QPushButton#generate:hover { background-color: %2; }"
                                    "QPushButton#generate:disabled { background-color: %3; color: %4; }")
                                .arg(theme::css(theme::kAccent), theme::css(theme::kAccentHover),
                                     theme::css(theme::gray(30)), theme::css(theme::gray(70))));
  return padded(action_btn, 20, 5, 5);
}

QWidget* MainWindow::build_log_pane() {
  log_pane_ = new LogPane(this);
  return log_pane_;
}

// ---- Signals ---------------------------------------------------------------

void MainWindow::wire_signals() {
  connect(&song_panel_->drop_area(), &DropArea::dropped, this,
          [this](const DropPayload& payload) { on_drop(payload, "audio"); });
  connect(&song_panel_->drop_area(), &DropArea::browse_requested, this, [this] { browse_audio(); });
  connect(&clips_panel_->drop_area(), &DropArea::dropped, this,
          [this](const DropPayload& payload) { on_drop(payload, "clips"); });
  connect(&clips_panel_->drop_area(), &DropArea::browse_requested, this, [this] { browse_clips(); });
  connect(settings_panel_, &SettingsPanel::help_requested, this,
          [this](const std::string& key) { show_help(key); });
  connect(action_btn, &QPushButton::clicked, this, [this] { run(); });
}

}  // namespace kestrun
