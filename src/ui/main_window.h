#pragma once

// The main window: the header, then in a scrollable body the song panel, the
// clips panel and the settings panel, then the Generate button and the log
// pane. It wires the panels together, joins their choices into the settings
// of a run and adapts the generation job to the desktop; the help windows,
// the post-export dialog and the update banner open from it.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QPointer>
#include <QSize>
#include <QString>

#include "app/core/types.h"
#include "app/telemetry/telemetry.h"
#include "pipeline/job_context.h"
#include "pipeline/job_host.h"
#include "ui/clips_panel.h"
#include "ui/drop_rules.h"
#include "ui/drop_zone.h"
#include "ui/preview_player.h"
#include "ui/song_panel.h"
#include "ui/update_banner.h"

class QPushButton;

namespace kestrun {

class ClipsPanel;
class FocusRing;
class JobProgress;
class LogPane;
class PostExportDialog;
class StepTracker;
class SegmentStore;
class SettingsPanel;
class UiTaskQueue;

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

// The size of the screen area a window may take (without the system's
// panels); an empty size when it is not known.
using ScreenArea = std::function<QSize(const QWidget& window)>;
ScreenArea system_screen_area();

// The window's smallest and first sizes: 780 × 900 and 820 × 950, each cut
// to the available area when one is known, so that the whole window fits on
// small screens (its body scrolls).
struct WindowSizes {
  QSize minimum;
  QSize initial;
};
WindowSizes window_sizes(QSize available);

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
  // Empty: preview_song with the job services.
  SongPreviewer preview_song;
  // How the clip list reads each clip; empty: the job's own probe, with
  // ffprobe found by the job services' lookup.
  ClipProber probe_clip;
  PlayerStarter start_player = system_player_starter();
  SecondsClock clock = steady_seconds();
  UpdateChecker update_check = telemetry_update_checker();
  UrlOpener open_url = system_url_opener();
  ScreenArea screen_area = system_screen_area();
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

  // The settings of a run as they stand now: the settings panel's values with
  // the chosen song and clips, the segment and the song's corrections of the
  // beat grid (window's thread).
  GenerationSettings settings() const;
  // The song segment; readable from any thread.
  SegmentBounds segment_bounds() const;
  void set_segment_bounds(SegmentBounds bounds);
  std::set<std::string> tracked_steps() const;
  // True from Generate until the job's thread has ended.
  bool job_running() const;
  // True while the job's or a song preview's thread has not ended.
  bool background_work_running() const;

  // Actions. A failure inside one leaves the state as it was before the
  // failing step and is reported as a failure of a user-interface callback
  // (the crash report of the telemetry client); the window goes on.
  void run();
  void on_drop(const DropPayload& payload, const std::string& tag);
  void browse_audio();
  void browse_clips();
  void track_step(const std::string& step);
  // Cancel: the running job's children end and it stops before its next
  // stage, as on the command line's Ctrl-C.
  void cancel_job();
  // Opens a new help window for the topic; returns it (nullptr for an unknown key).
  QWidget* show_help(const std::string& key);

  // Carried out on the window's thread on behalf of the job.
  void append_log(const std::string& message);
  // The cut positions of a finished job on `song`, for the waveform.
  void show_job_cuts(const std::string& song, std::vector<double> cut_times);
  void restore_generate_button();
  // The post-export dialog for the written file, shown at once; it replaces
  // the dialog of an earlier export.
  PostExportDialog* show_post_export_dialog(const std::string& otio_path);
  // The open post-export dialog, nullptr when there is none.
  PostExportDialog* post_export_dialog() const;

  // Update check and banner.
  void check_for_update();
  void show_update_banner(const std::string& latest, const std::string& url);

  // The parts of the window, top to bottom.
  QWidget* header() const { return header_; }
  SongPanel& song_panel() const { return *song_panel_; }
  ClipsPanel& clips_panel() const { return *clips_panel_; }
  SettingsPanel& settings_panel() const { return *settings_panel_; }
  QPushButton* generate_button() const { return generate_btn_; }
  // The running job's stage, progress bar and Cancel button.
  JobProgress& job_progress() const { return *job_progress_; }
  LogPane& log_pane() const { return *log_pane_; }
  // The update banner once shown; never cleared, not even when closed.
  UpdateBanner* update_banner() const { return update_banner_; }
  // The ring around the control that has the keyboard focus.
  FocusRing& focus_ring() const { return *focus_ring_; }

 private:
  // Layout.
  void build_ui();
  // What the song panel works with, from the options.
  SongServices song_services();
  // What the clips panel works with, from the options.
  ClipServices clip_services();
  QWidget* build_header();
  QWidget* build_body();
  QWidget* build_generate_button();
  QWidget* build_log_pane();

  // The sizes the screen allows; again once the window's frame is known.
  void fit_to_screen();
  void showEvent(QShowEvent* event) override;
  // Closing the window also closes its help windows.
  void closeEvent(QCloseEvent* event) override;

  // Every signal of the window is connected here.
  void wire_signals();

  void guarded(const char* action, const std::function<void()>& body);
  void drop_song(const std::vector<std::string>& paths);
  void drop_clips(const std::vector<std::string>& paths);
  // The drop zone that `tag` names, nullptr for an unknown tag.
  DropZone* drop_zone(const std::string& tag) const;
  void start_job(GenerationSettings settings);

  WindowOptions options_;
  std::shared_ptr<UiTaskQueue> tasks_;
  std::shared_ptr<SegmentStore> segment_;
  // The usage steps already reported in this run; shared with running jobs.
  std::shared_ptr<StepTracker> tracked_steps_;
  std::shared_ptr<std::atomic<int>> running_jobs_;
  QWidget* header_ = nullptr;
  SongPanel* song_panel_ = nullptr;
  ClipsPanel* clips_panel_ = nullptr;
  SettingsPanel* settings_panel_ = nullptr;
  QPushButton* generate_btn_ = nullptr;
  JobProgress* job_progress_ = nullptr;
  // How the job started last is stopped.
  std::shared_ptr<JobCancellation> cancellation_;
  LogPane* log_pane_ = nullptr;
  UpdateBanner* update_banner_ = nullptr;
  FocusRing* focus_ring_ = nullptr;
  bool shown_ = false;
  QPointer<PostExportDialog> post_export_dialog_;
};

}  // namespace kestrun
