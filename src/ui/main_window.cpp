#include "ui/main_window.h"

#include <chrono>
#include <cmath>

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSlider>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include "app/core/choices.h"
#include "app/core/settings.h"
#include "app/core/threads.h"
#include "app/telemetry/crash_hooks.h"
#include "app/version.h"
#include "pipeline/generation_job.h"
#include "ui/help_topics.h"
#include "ui/help_window.h"
#include "ui/log_pane.h"
#include "ui/post_export_dialog.h"
#include "ui/theme.h"
#include "ui/ui_tasks.h"
#include "ui/wave_canvas.h"
#include "ui/widgets.h"

namespace kestrun {

namespace {

// Sliders are continuous; this many positions span their range.
constexpr int kSliderPositions = 1000;

QString two_decimals(double value) { return qstr(fmt::format("{:.2f}", value)); }

double slider_value(int position, double min, double max) {
  return min + (max - min) * position / kSliderPositions;
}

int slider_position(double value, double min, double max) {
  return static_cast<int>(std::lround((value - min) / (max - min) * kSliderPositions));
}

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

SecondsClock steady_seconds() {
  return [] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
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
  segment_->set({settings_.audio_seg_start_var, settings_.audio_seg_end_var});
  playhead_timer_ = new QTimer(this);
  playhead_timer_->setSingleShot(true);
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

SegmentBounds MainWindow::segment_bounds() const { return segment_->get(); }

void MainWindow::set_segment_bounds(SegmentBounds bounds) {
  settings_.audio_seg_start_var = bounds.start_s;
  settings_.audio_seg_end_var = bounds.end_s;
  segment_->set(bounds);
}

std::set<std::string> MainWindow::tracked_steps() const { return tracked_steps_->tracked(); }

bool MainWindow::job_running() const { return running_jobs_->load() > 0; }

DropZone* MainWindow::drop_frame(const std::string& tag) const {
  const auto it = drop_frames_.find(tag);
  return it == drop_frames_.end() ? nullptr : it->second;
}

QLabel* MainWindow::status_label(const std::string& tag) const {
  const auto it = status_labels_.find(tag);
  return it == status_labels_.end() ? nullptr : it->second;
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
    if (!settings_.audio_path) {
      options_.dialogs.show_error(this, "Errore", "Audio richiesto");
      return;
    }
    action_btn->setEnabled(false);
    action_btn->setText(button_text(kWorkingText));
    try {
      start_job(settings_);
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
    if (DropZone* zone = drop_frame(tag)) zone->set_border(theme::kDropIdle);
    if (paths.empty()) return;
    if (tag == "audio") {
      drop_song(paths);
    } else if (tag == "clips") {
      drop_clips(paths);
    }
    if (settings_.audio_path) track_step("audio_loaded");
    if (!settings_.clips_files.empty()) track_step("clips_loaded");
  });
}

void MainWindow::drop_song(const std::vector<std::string>& paths) {
  const auto song = first_song(paths);
  if (!song) return;
  set_audio(*song);
  log("Audio: " + file_name_of(*song));
}

void MainWindow::drop_clips(const std::vector<std::string>& paths) {
  ClipsChoice choice = choose_clips(paths, options_.folders);
  const std::size_t count = choice.files.size();
  switch (choice.kind) {
    case ClipsChoice::Kind::none:
      return;
    case ClipsChoice::Kind::folder:
      set_clips(std::move(choice.files), folder_status_text(choice.folder, count));
      break;
    case ClipsChoice::Kind::videos:
      set_clips(std::move(choice.files), videos_status_text(count));
      break;
  }
  log(fmt::format("Clips: {}", count));
}

void MainWindow::browse_audio() {
  guarded("browse audio", [this] {
    const auto path = options_.dialogs.open_audio_file(this);
    if (!path) return;
    set_audio(*path);
    track_step("audio_loaded");
  });
}

void MainWindow::browse_clips() {
  guarded("browse clips", [this] {
    const auto folder = options_.dialogs.choose_folder(this);
    if (!folder) return;
    auto files = options_.folders.list_videos(*folder);
    const std::size_t count = files.size();
    set_clips(std::move(files), folder_status_text(*folder, count));
    track_step("clips_loaded");
  });
}

void MainWindow::set_audio(const std::string& path) {
  settings_.audio_path = path;
  audio_status_label->setText(qstr(song_status_text(path)));
  set_label_color(audio_status_label, theme::gray(90));
  draw_waveform(path);
}

void MainWindow::set_clips(std::vector<std::string> files, const std::string& status) {
  settings_.clips_files = std::move(files);
  clips_status_label->setText(qstr(status));
  set_label_color(clips_status_label, theme::gray(90));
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
  layout->addWidget(build_drop(body, "🎶 Drop music", "MP3, WAV, M4A", "audio", &MainWindow::browse_audio));
  layout->addWidget(build_waveform(body));
  layout->addWidget(
      build_drop(body, "🎬 Drop video clips", "Drop files or folder", "clips", &MainWindow::browse_clips));
  layout->addWidget(build_pattern_panel(body));
  layout->addWidget(build_beat_panel(body));
  layout->addWidget(build_clip_order_panel(body));
  layout->addWidget(build_advanced_panel(body));
  layout->addWidget(check_row(body, "✨ Auto-open in DaVinci Resolve after export",
                              &GenerationSettings::auto_open_var, "auto_open", 10));
  layout->addStretch(1);
  scroll->setWidget(body);
  return padded(scroll, 20, 10, 10);
}

QWidget* MainWindow::build_drop(QWidget* parent, const QString& title, const QString& hint,
                                const std::string& tag, Action browse) {
  auto* zone = new DropZone(parent);
  zone->setFixedHeight(100);
  auto* layout = new QVBoxLayout(zone);
  layout->setContentsMargins(15, 6, 15, 6);
  layout->setSpacing(0);

  auto* top = new QHBoxLayout;
  top->addWidget(make_label(title, zone, 14, true));
  top->addStretch(1);
  auto* browse_btn = new QPushButton("Browse...", zone);
  browse_btn->setFixedSize(80, 24);
  top->addWidget(browse_btn);
  layout->addLayout(top);
  layout->addWidget(make_label(hint, zone, 11, false, theme::gray(60)));
  auto* status = make_label("(empty)", zone, 11, false, theme::gray(50));
  layout->addWidget(status);

  status_labels_[tag] = status;
  drop_frames_[tag] = zone;
  (tag == "audio" ? audio_status_label : clips_status_label) = status;
  (tag == "audio" ? audio_drop_frame : clips_drop_frame) = zone;
  actions_.emplace_back(browse_btn, browse);
  if (dnd_available) {
    try {
      zone->register_drop_target();
    } catch (...) {
      // This zone then takes no drops; its Browse... button still works.
    }
  }
  return padded(zone, 0, 6, 6);
}

QWidget* MainWindow::build_waveform(QWidget* parent) {
  auto* area = new QWidget(parent);
  area->setFixedHeight(120);
  auto* layout = column(area);

  auto* bar = new QWidget(area);
  bar->setFixedHeight(28);
  auto* bar_row = row_layout(bar, 4, 2, 4, 0);
  play_btn = new QPushButton("▶ Play segment", bar);
  play_btn->setFixedSize(130, 24);
  stop_btn = new QPushButton("⏹ Stop", bar);
  stop_btn->setFixedSize(80, 24);
  bar_row->addWidget(play_btn);
  bar_row->addSpacing(2);
  bar_row->addWidget(stop_btn);
  bar_row->addStretch(1);
  layout->addWidget(bar);

  wave_canvas = new WaveCanvas(area);
  auto* canvas_box = new QVBoxLayout;
  canvas_box->setContentsMargins(4, 4, 4, 4);
  canvas_box->addWidget(wave_canvas);
  layout->addLayout(canvas_box);
  layout->addStretch(1);
  return padded(area, 10, 0, 6);
}

QWidget* MainWindow::panel_head(QWidget* parent, const QString& title,
                                const std::optional<std::string>& topic) {
  auto* head = new QWidget(parent);
  auto* row = row_layout(head, 15, 10, 15, 4);
  row->addWidget(make_label(title, head, 14, true));
  if (topic) {
    row->addSpacing(8);
    row->addWidget(help_btn(head, *topic));
  }
  row->addStretch(1);
  return head;
}

QWidget* MainWindow::build_pattern_panel(QWidget* parent) {
  QFrame* panel = make_panel(parent);
  auto* layout = column(panel);
  layout->addWidget(panel_head(panel, "Cut Pattern", "cut_pattern"));
  auto* group = new QButtonGroup(panel);
  for (const auto& pattern : CUT_PATTERNS) {
    layout->addWidget(radio_row(panel, group, qstr(std::string(pattern.label)), std::string(pattern.key),
                                &GenerationSettings::pattern_var));
  }
  radio_groups_.emplace_back(group, &GenerationSettings::pattern_var);
  layout->addWidget(make_label(" ", panel, 4));
  return padded(panel, 0, 6, 6);
}

QWidget* MainWindow::build_beat_panel(QWidget* parent) {
  QFrame* panel = make_panel(parent);
  auto* layout = column(panel);
  layout->addWidget(panel_head(panel, "Beat structure", std::nullopt));
  layout->addWidget(menu_row(panel, "Timeline FPS:", &GenerationSettings::timeline_fps_var,
                             timeline_fps_choices(), "timeline_fps", 110));
  layout->addWidget(menu_row(panel, "Time signature:", &GenerationSettings::ts_var, time_signature_choices(),
                             "time_signature"));
  layout->addWidget(
      menu_row(panel, "Subdivision:", &GenerationSettings::subdiv_var, subdivision_choices(), "subdivision"));

  const struct {
    const char* label;
    BoolSetting setting;
    const char* topic;
  } checks[] = {
      {"🟡 Place bar markers (Yellow)", &GenerationSettings::place_bar_markers_var, "bar_markers"},
      {"🔴 Place subdivision markers (Red)", &GenerationSettings::place_subdiv_markers_var, "subdiv_markers"},
      {"🎲 Randomize energy (varies Energy Map on every export)", &GenerationSettings::randomize_energy_var,
       "randomize_energy"},
      {"🧠 Auto pattern from mood (a pattern per section)", &GenerationSettings::auto_mood_var,
       "auto_mood"},
      {"✨ Per-bar dynamic (mood + energy, bar by bar)", &GenerationSettings::per_bar_dynamic_var,
       "per_bar_dynamic"},
      {"🟢 Place section markers (Green)", &GenerationSettings::section_markers_var, "section_markers"},
      {"🎨 Humanize cuts (ornaments, skips, doubles)", &GenerationSettings::humanize_var, "humanize"},
  };
  for (const auto& check : checks) {
    layout->addWidget(check_row(panel, check.label, check.setting, check.topic));
  }
  layout->addWidget(slider_row(panel, "  Humanize intensity", &GenerationSettings::humanize_intensity_var,
                               kHumanizeIntensityRange.min, kHumanizeIntensityRange.max,
                               "humanize_intensity"));
  return padded(panel, 0, 6, 6);
}

QWidget* MainWindow::build_clip_order_panel(QWidget* parent) {
  QFrame* panel = make_panel(parent);
  auto* layout = column(panel);
  layout->addWidget(panel_head(panel, "Clip Order", "clip_order"));
  auto* group = new QButtonGroup(panel);
  const std::pair<const char*, const char*> orders[] = {
      {"Sequential", "sequential"},
      {"Random", "random"},
      {"Chronological — in the order you filmed", "chronological"},
  };
  for (const auto& [label, value] : orders) {
    layout->addWidget(radio_row(panel, group, label, value, &GenerationSettings::clip_order_var));
  }
  radio_groups_.emplace_back(group, &GenerationSettings::clip_order_var);
  auto* hint = make_label("Uses the shooting date from each file. For weddings and events.", panel, 11, false,
                          theme::gray(60));
  hint->setContentsMargins(45, 0, 0, 2);
  layout->addWidget(hint);
  auto* unique = check_row(panel, "Use each clip only once", &GenerationSettings::unique_var, "unique_clips");
  unique->layout()->setContentsMargins(25, 6, 0, 10);
  layout->addWidget(unique);
  return padded(panel, 0, 6, 6);
}

QWidget* MainWindow::build_advanced_panel(QWidget* parent) {
  QFrame* panel = make_panel(parent);
  auto* layout = column(panel);
  layout->addWidget(panel_head(panel, "Advanced", std::nullopt));
  layout->addWidget(slider_row(panel, "Beat sensitivity", &GenerationSettings::sensitivity_var,
                               kSensitivityRange.min, kSensitivityRange.max, "sensitivity"));
  layout->addWidget(slider_row(panel, "Trim start (sec)", &GenerationSettings::trim_start_var, kTrimRange.min,
                               kTrimRange.max, "trim_start"));
  layout->addWidget(slider_row(panel, "Trim end (sec)", &GenerationSettings::trim_end_var, kTrimRange.min,
                               kTrimRange.max, "trim_end"));
  return padded(panel, 0, 6, 6);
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
  actions_.emplace_back(action_btn, &MainWindow::run);
  return padded(action_btn, 20, 5, 5);
}

QWidget* MainWindow::build_log_pane() {
  log_pane_ = new LogPane(this);
  return log_pane_;
}

QWidget* MainWindow::check_row(QWidget* parent, const QString& label, BoolSetting setting,
                               const std::string& topic, int vertical_margin) {
  auto* row = new QWidget(parent);
  auto* layout = row_layout(row, 25, vertical_margin, 0, vertical_margin);
  auto* box = new QCheckBox(label, row);
  box->setChecked(settings_.*setting);
  layout->addWidget(box);
  layout->addSpacing(8);
  layout->addWidget(help_btn(row, topic));
  layout->addStretch(1);
  checks_.emplace_back(box, setting);
  return row;
}

QWidget* MainWindow::slider_row(QWidget* parent, const QString& label, RealSetting setting, double min,
                                double max, const std::optional<std::string>& topic) {
  auto* row = new QWidget(parent);
  auto* layout = new QVBoxLayout(row);
  layout->setContentsMargins(15, 4, 15, 4);
  layout->setSpacing(0);

  auto* top = new QHBoxLayout;
  top->addWidget(make_label(label, row, 12));
  if (topic) {
    top->addSpacing(6);
    top->addWidget(help_btn(row, *topic));
  }
  top->addStretch(1);
  auto* value = make_label(two_decimals(settings_.*setting), row, 11, false, theme::gray(70));
  top->addWidget(value);
  layout->addLayout(top);

  auto* slider = new QSlider(Qt::Horizontal, row);
  slider->setRange(0, kSliderPositions);
  slider->setValue(slider_position(settings_.*setting, min, max));
  layout->addSpacing(2);
  layout->addWidget(slider);
  layout->addSpacing(2);
  sliders_.push_back({slider, value, setting, min, max});
  return row;
}

QWidget* MainWindow::menu_row(QWidget* parent, const QString& caption, TextSetting setting,
                              const std::vector<std::string>& choices, const std::string& topic, int width) {
  auto* row = new QWidget(parent);
  auto* layout = row_layout(row, 15, 2, 15, 2);
  auto* caption_label = make_label(caption, row, 12);
  caption_label->setFixedWidth(120);
  layout->addWidget(caption_label);
  layout->addSpacing(8);
  auto* menu = new QComboBox(row);
  for (const auto& choice : choices) menu->addItem(qstr(choice));
  menu->setCurrentText(qstr(settings_.*setting));
  if (width > 0) menu->setFixedWidth(width);
  layout->addWidget(menu);
  layout->addSpacing(4);
  layout->addWidget(help_btn(row, topic));
  if (setting == &GenerationSettings::timeline_fps_var) {
    fps_hint_label = make_label("Auto = detected from your clips", row, 11, false, theme::gray(60));
    layout->addSpacing(6);
    layout->addWidget(fps_hint_label);
  }
  layout->addStretch(1);
  menus_.emplace_back(menu, setting);
  return row;
}

QWidget* MainWindow::radio_row(QWidget* parent, QButtonGroup* group, const QString& label,
                               const std::string& value, TextSetting setting) {
  auto* row = new QWidget(parent);
  auto* layout = row_layout(row, 25, 1, 0, 1);
  auto* button = new QRadioButton(label, row);
  button->setProperty("value", qstr(value));
  button->setChecked(settings_.*setting == value);
  group->addButton(button);
  layout->addWidget(button);
  layout->addStretch(1);
  return row;
}

QPushButton* MainWindow::help_btn(QWidget* parent, const std::string& key) {
  auto* button = make_help_button(parent, key);
  help_buttons_.emplace_back(button, key);
  return button;
}

// ---- Signals ---------------------------------------------------------------

void MainWindow::wire_signals() {
  for (const auto& [button, action] : actions_) {
    connect(button, &QPushButton::clicked, this, [this, action = action] { (this->*action)(); });
  }
  for (const auto& [button, key] : help_buttons_) {
    connect(button, &QPushButton::clicked, this, [this, key = key] { show_help(key); });
  }
  for (const auto& [tag, zone] : drop_frames_) {
    connect(zone, &DropZone::dropped, this,
            [this, tag = tag](const DropPayload& payload) { on_drop(payload, tag); });
  }
  for (const auto& [box, setting] : checks_) {
    connect(box, &QCheckBox::toggled, this, [this, setting = setting](bool on) { settings_.*setting = on; });
  }
  for (const auto& binding : sliders_) {
    connect(binding.slider, &QSlider::valueChanged, this, [this, binding](int position) {
      const double value = slider_value(position, binding.min, binding.max);
      settings_.*binding.setting = value;
      binding.value_label->setText(two_decimals(value));
    });
  }
  for (const auto& [menu, setting] : menus_) {
    connect(menu, &QComboBox::currentTextChanged, this,
            [this, setting = setting](const QString& text) { settings_.*setting = text.toStdString(); });
  }
  for (const auto& [group, setting] : radio_groups_) {
    connect(group, &QButtonGroup::buttonToggled, this,
            [this, setting = setting](QAbstractButton* button, bool checked) {
              if (checked) settings_.*setting = button->property("value").toString().toStdString();
            });
  }
  connect(play_btn, &QPushButton::clicked, this, [this] { play_segment(); });
  connect(stop_btn, &QPushButton::clicked, this, [this] { stop_segment(); });
  connect(playhead_timer_, &QTimer::timeout, this, [this] { update_playhead(); });
  connect(wave_canvas, &WaveCanvas::pressed, this, [this](int x) { wave_click(x); });
  connect(wave_canvas, &WaveCanvas::dragged, this, [this](int x) { wave_drag(x); });
  connect(wave_canvas, &WaveCanvas::released, this, [this] { wave_release(); });
}

}  // namespace kestrun
