#pragma once

// The main window: drop zones for the song and the clips, the settings, the
// Generate button and the log pane. It adapts the generation job to the
// desktop and keeps every setting of a run.

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QString>

#include "app/core/types.h"
#include "pipeline/job_context.h"
#include "pipeline/job_host.h"
#include "ui/drop_rules.h"
#include "ui/drop_zone.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QSlider;
class QVBoxLayout;

namespace kestrun {

class StepTracker;
class SegmentStore;
class UiTaskQueue;
class WaveCanvas;

// The system dialogs the window opens; tests replace them so nothing blocks.
struct WindowDialogs {
  // The song chosen in the open-file dialog, nullopt on cancel.
  std::function<std::optional<std::string>(QWidget* parent)> open_audio_file;
  // The folder chosen in the folder dialog, nullopt on cancel.
  std::function<std::optional<std::string>(QWidget* parent)> choose_folder;
  std::function<void(QWidget* parent, const QString& title, const QString& text)> show_error;
};

WindowDialogs system_dialogs();

struct WindowOptions {
  std::shared_ptr<UsageReporter> reporter = std::make_shared<NullUsageReporter>();
  WindowDialogs dialogs = system_dialogs();
  FolderAccess folders = system_folder_access();
  JobServices job_services;
};

class MainWindow : public DropWindow {
  Q_OBJECT

 public:
  static inline const QString kGenerateText = QStringLiteral("🚀  Generate & Send to DaVinci Resolve");
  static inline const QString kWorkingText = QStringLiteral("Working...");
  // Button texts go through this so that "&" shows as itself and marks no shortcut.
  static QString button_text(const QString& text) { return QString(text).replace("&", "&&"); }
  static constexpr const char* kFirstLogLine = "Pronto. Trascina, scegli pattern, click Generate.";

  explicit MainWindow(WindowOptions options = {});
  ~MainWindow() override;

  // The window's log sink: appends the line to the log pane and scrolls to
  // its end. Any thread; lines appear in the order of the calls.
  void log(const std::string& message);
  // A sink that stays safe to call after the window has gone.
  LogSink log_sink() const;

  // The settings as the controls hold them now (window's thread).
  const GenerationSettings& settings() const { return settings_; }
  // The song segment; readable from any thread.
  SegmentBounds segment_bounds() const;
  void set_segment_bounds(SegmentBounds bounds);
  std::set<std::string> tracked_steps() const;
  // True from Generate until the job's thread has ended.
  bool job_running() const;

  // Actions. A failure inside one is logged to the diagnostic log and leaves
  // the state as it was.
  void run();
  void on_drop(const DropPayload& payload, const std::string& tag);
  void browse_audio();
  void browse_clips();
  void track_step(const std::string& step);
  // Opens a new help window for the topic; returns it (nullptr for an unknown key).
  QWidget* show_help(const std::string& key);

  // Carried out on the window's thread on behalf of the job.
  void append_log(const std::string& message);
  void restore_action_btn();

  DropZone* drop_frame(const std::string& tag) const;
  QLabel* status_label(const std::string& tag) const;

  // Widgets other parts and tests use.
  QWidget* header_frame = nullptr;
  QLabel* audio_status_label = nullptr;
  QLabel* clips_status_label = nullptr;
  DropZone* audio_drop_frame = nullptr;
  DropZone* clips_drop_frame = nullptr;
  WaveCanvas* wave_canvas = nullptr;
  QPushButton* play_btn = nullptr;
  QPushButton* stop_btn = nullptr;
  QPushButton* action_btn = nullptr;
  QPlainTextEdit* log_text = nullptr;
  QLabel* fps_hint_label = nullptr;

  // Waveform state, drawn by the waveform area.
  std::vector<double> wave_peaks;
  std::array<int, 2> wave_handle_x{0, 100};
  double wave_audio_dur = 0.0;
  std::optional<std::string> wave_dragging;

 private:
  using BoolSetting = bool GenerationSettings::*;
  using RealSetting = double GenerationSettings::*;
  using TextSetting = std::string GenerationSettings::*;
  using Action = void (MainWindow::*)();

  struct SliderBinding {
    QSlider* slider;
    QLabel* value_label;
    RealSetting setting;
    double min;
    double max;
  };

  // Layout.
  void build_ui();
  QWidget* build_header();
  QWidget* build_body();
  QWidget* build_drop(QWidget* parent, const QString& title, const QString& hint,
                       const std::string& tag, Action browse);
  QWidget* build_waveform(QWidget* parent);
  QWidget* build_pattern_panel(QWidget* parent);
  QWidget* build_beat_panel(QWidget* parent);
  QWidget* build_clip_order_panel(QWidget* parent);
  QWidget* build_advanced_panel(QWidget* parent);
  QWidget* build_generate_button();
  QWidget* build_log_pane();
  QWidget* check_row(QWidget* parent, const QString& label, BoolSetting setting,
                  const std::string& topic, int vertical_margin = 2);
  QWidget* slider_row(QWidget* parent, const QString& label, RealSetting setting, double min,
                   double max, const std::optional<std::string>& topic = std::nullopt);
  QWidget* menu_row(QWidget* parent, const QString& caption, TextSetting setting,
                     const std::vector<std::string>& choices, const std::string& topic,
                     int width = 0);
  QWidget* radio_row(QWidget* parent, QButtonGroup* group, const QString& label,
                  const std::string& value, TextSetting setting);
  QWidget* panel_head(QWidget* parent, const QString& title, const std::optional<std::string>& topic);
  QPushButton* help_btn(QWidget* parent, const std::string& key);

  // Closing the window also closes its help windows.
  void closeEvent(QCloseEvent* event) override;

  // Every signal of the window is connected here.
  void wire_signals();

  void guarded(const char* action, const std::function<void()>& body);
  void drop_song(const std::vector<std::string>& paths);
  void drop_clips(const std::vector<std::string>& paths);
  void set_audio(const std::string& path);
  void set_clips(std::vector<std::string> files, const std::string& status);
  void start_waveform(const std::string& path);
  void start_job(GenerationSettings settings);

  WindowOptions options_;
  GenerationSettings settings_;
  std::shared_ptr<UiTaskQueue> tasks_;
  std::shared_ptr<SegmentStore> segment_;
  // The usage steps already reported in this run; shared with running jobs.
  std::shared_ptr<StepTracker> tracked_steps_;
  std::shared_ptr<std::atomic<int>> running_jobs_;

  // Widgets and what they are bound to, for wire_signals.
  std::map<std::string, QLabel*> status_labels_;
  std::map<std::string, DropZone*> drop_frames_;
  std::vector<std::pair<QPushButton*, Action>> actions_;
  std::vector<std::pair<QPushButton*, std::string>> help_buttons_;
  std::vector<std::pair<QCheckBox*, BoolSetting>> checks_;
  std::vector<SliderBinding> sliders_;
  std::vector<std::pair<QComboBox*, TextSetting>> menus_;
  std::vector<std::pair<QButtonGroup*, TextSetting>> radio_groups_;
};

}  // namespace kestrun
