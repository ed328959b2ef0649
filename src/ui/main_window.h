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

#include "app/core/audio_signal.h"
#include "app/core/types.h"
#include "app/telemetry/telemetry.h"
#include "pipeline/job_context.h"
#include "pipeline/job_host.h"
#include "ui/drop_rules.h"
#include "ui/drop_zone.h"
#include "ui/preview_player.h"
#include "ui/update_banner.h"
#include "ui/wave_rules.h"

class QLabel;
class QPushButton;
class QScrollArea;
class QTimer;
class QVBoxLayout;

namespace kestrun {

class LogPane;
class PostExportDialog;
class StepTracker;
class SegmentStore;
class SettingsPanel;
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

// Starts the latest-version query in the background and returns at once
// (false when it could not be started). The query hands `on_newer` what the
// banner shows, on a thread of its own, only when a newer version exists.
using UpdateChecker =
    std::function<bool(std::function<void(const telemetry::UpdateNotice& notice)> on_newer)>;

// The telemetry client's update check for this edition and version.
UpdateChecker telemetry_update_checker();

// Decodes a song for the waveform: one channel at kWaveSampleRate.
using SongDecoder = std::function<AudioSignal(const std::string& path)>;

// Seconds on a clock that never goes back; the preview's playhead is timed by it.
using SecondsClock = std::function<double()>;
SecondsClock steady_seconds();

// The update check runs this long after the window is built.
inline constexpr int kUpdateCheckDelayMs = 1500;

struct WindowOptions {
  std::shared_ptr<UsageReporter> reporter = std::make_shared<NullUsageReporter>();
  WindowDialogs dialogs = system_dialogs();
  FolderAccess folders = system_folder_access();
  // The job's services; the window also takes from them the media-tool
  // lookup (ffmpeg for the waveform, ffplay for the preview) and the system
  // access the post-export dialog shows folders with.
  JobServices job_services;
  // Empty: ffmpeg, found by the job services' lookup.
  SongDecoder decode_song;
  PlayerStarter start_player = system_player_starter();
  SecondsClock clock = steady_seconds();
  UpdateChecker update_check = telemetry_update_checker();
  UrlOpener open_url = system_url_opener();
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

  // The settings as the window holds them now (window's thread).
  GenerationSettings settings() const;
  // The song segment; readable from any thread.
  SegmentBounds segment_bounds() const;
  void set_segment_bounds(SegmentBounds bounds);
  std::set<std::string> tracked_steps() const;
  // True from Generate until the job's thread has ended.
  bool job_running() const;

  // Actions. A failure inside one leaves the state as it was before the
  // failing step and is reported as a failure of a user-interface callback
  // (the crash report of the telemetry client); the window goes on.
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
  // A new post-export dialog for the written file, shown at once.
  PostExportDialog* show_post_export_dialog(const std::string& otio_path);

  // Waveform. draw_waveform decodes the song on a background thread; the
  // result (peaks, handles at both ends, the segment set to the whole song)
  // is applied on the window's thread when it is ready.
  void draw_waveform(const std::string& path);
  void wave_redraw();
  void wave_click(int x);
  void wave_drag(int x);
  void wave_release();

  // Segment preview.
  void play_segment();
  void stop_segment();
  void update_playhead();

  // Update check and banner.
  void check_for_update();
  void show_update_banner(const std::string& latest, const std::string& url);

  SettingsPanel& settings_panel() const { return *settings_panel_; }
  LogPane& log_pane() const { return *log_pane_; }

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

  // The update banner once shown; never cleared, not even when closed.
  UpdateBanner* update_banner = nullptr;

  // Waveform state, drawn by the waveform area.
  std::vector<double> wave_peaks;
  HandleColumns wave_handle_x{0, 100};
  double wave_audio_dur = 0.0;
  std::optional<WaveHandle> wave_dragging;

  // Preview state; times in seconds.
  std::unique_ptr<PlayerProcess> play_proc;
  double play_start_wallclock = 0.0;
  double play_seek_start = 0.0;
  double play_segment_end = 0.0;
  std::optional<double> play_resume_at;
  std::optional<double> current_play_time;

 private:
  using Action = void (MainWindow::*)();

  // Layout.
  void build_ui();
  QWidget* build_header();
  QWidget* build_body();
  QWidget* build_drop(QWidget* parent, const QString& title, const QString& hint, const std::string& tag,
                      Action browse);
  QWidget* build_waveform(QWidget* parent);
  QWidget* build_generate_button();
  QWidget* build_log_pane();

  // Closing the window also closes its help windows.
  void closeEvent(QCloseEvent* event) override;

  // Every signal of the window is connected here.
  void wire_signals();

  void guarded(const char* action, const std::function<void()>& body);
  void drop_song(const std::vector<std::string>& paths);
  void drop_clips(const std::vector<std::string>& paths);
  void set_audio(const std::string& path);
  void set_clips(std::vector<std::string> files, const std::string& status);
  void apply_waveform(double duration, std::vector<double> peaks);
  // Where the running preview is now, from the clock.
  double play_position() const;
  void start_job(GenerationSettings settings);

  WindowOptions options_;
  GenerationSettings settings_;
  std::shared_ptr<UiTaskQueue> tasks_;
  std::shared_ptr<SegmentStore> segment_;
  // The usage steps already reported in this run; shared with running jobs.
  std::shared_ptr<StepTracker> tracked_steps_;
  std::shared_ptr<std::atomic<int>> running_jobs_;
  QTimer* playhead_timer_ = nullptr;
  SettingsPanel* settings_panel_ = nullptr;
  LogPane* log_pane_ = nullptr;

  // Widgets and what they are bound to, for wire_signals.
  std::map<std::string, QLabel*> status_labels_;
  std::map<std::string, DropZone*> drop_frames_;
  std::vector<std::pair<QPushButton*, Action>> actions_;
};

}  // namespace kestrun
