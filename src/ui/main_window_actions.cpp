// What the user's actions in the main window do: drops and browsing choose
// the song and the clips, Generate starts the job on a thread of its own.

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <QPushButton>
#include <QTimer>

#include "app/core/threads.h"
#include "app/telemetry/crash_hooks.h"
#include "pipeline/generation_job.h"
#include "pipeline/song_preview.h"
#include "ui/clips_panel.h"
#include "ui/job_progress.h"
#include "ui/main_window.h"
#include "ui/song_panel.h"
#include "ui/theme.h"
#include "ui/ui_tasks.h"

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

  // The error line for the log pane; the trace names source files and
  // lines, so it goes to the diagnostic log only. Not an error record, so
  // that it is not reported a second time beside the "workflow_fail" event.
  void log_failure(const std::string& error_line, const std::string& trace) override {
    log(error_line);
    spdlog::info("Generation job failed:\n{}", trace);
  }

  SegmentBounds segment_bounds() override { return segment_->get(); }

  void stage_started(int index, int count, std::string_view name) override {
    tasks_->post([window = window_, index, count, stage = std::string(name)] {
      window->job_progress().show_stage(index, count, stage);
    });
  }

  void show_post_export_dialog(const std::string& otio_path, int delay_ms) override {
    tasks_->post([window = window_, otio_path, delay_ms] {
      QTimer::singleShot(delay_ms, window,
                         [window, otio_path] { window->show_post_export_dialog(otio_path); });
    });
  }

  void job_finished() override {
    tasks_->post([window = window_] { window->restore_generate_button(); });
  }

  // Where the finished job cut the song, for the waveform.
  void show_cuts(const std::string& song, std::vector<double> cut_times) {
    tasks_->post([window = window_, song, cut_times = std::move(cut_times)]() mutable {
      window->show_job_cuts(song, std::move(cut_times));
    });
  }

 private:
  MainWindow* window_;  // used only by tasks, which run while the window lives
  std::shared_ptr<UiTaskQueue> tasks_;
  std::shared_ptr<SegmentStore> segment_;
};

}  // namespace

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
    // A song whose waveform could not be decoded cannot be analysed either.
    if (song_panel_->decode_error()) {
      options_.dialogs.show_error(this, "Errore",
                                  QString::fromStdString(undecodable_song_text(*song_panel_->song())));
      return;
    }
    generate_btn_->setEnabled(false);
    generate_btn_->setText(button_text(kWorkingText));
    try {
      start_job(settings());
    } catch (...) {
      restore_generate_button();
      throw;
    }
  });
}

void MainWindow::cancel_job() {
  if (!cancellation_ || !cancellation_->request()) return;
  job_progress_->stopping();
}

void MainWindow::start_job(GenerationSettings settings) {
  auto host = std::make_shared<WindowJobHost>(this, tasks_, segment_);
  cancellation_ = std::make_shared<JobCancellation>();
  job_progress_->start();
  auto usage = std::make_shared<TrackedUsage>(tracked_steps_);
  auto running = running_jobs_;
  ++*running;
  try {
    start_detached_thread([settings = std::move(settings), services = options_.job_services,
                           cancel = cancellation_, host, usage, running]() mutable {
      services.cancellation = cancel;
      // The job reports its own failures; one that escapes it still counts
      // the job as ended before it goes to the thread handler.
      struct Ended {
        std::shared_ptr<std::atomic<int>> running;
        ~Ended() { --*running; }
      } ended{running};
      try {
        const std::string song = settings.audio_path.value_or("");
        GenerationJob job(std::move(settings), *host, *usage, std::move(services));
        if (job.run()) host->show_cuts(song, cut_times_in_song(job.data()));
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
  if (!song) {
    log(not_a_song_text(paths));
    return;
  }
  // Logged first: the waveform's thread, started by set_song, may report
  // before this function returns.
  log("Audio: " + file_name_of(*song));
  song_panel_->set_song(*song);
}

void MainWindow::drop_clips(const std::vector<std::string>& paths) {
  ClipsChoice choice = choose_clips(paths, options_.folders);
  const std::size_t count = choice.files.size();
  switch (choice.kind) {
    case ClipsChoice::Kind::none:
      return;
    case ClipsChoice::Kind::folder:
      clips_panel_->set_clips(std::move(choice.files), folder_status_text(choice.folder, count),
                              choice.others);
      break;
    case ClipsChoice::Kind::videos:
      clips_panel_->set_clips(std::move(choice.files), videos_status_text(count), choice.others);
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
    ClipsChoice choice = folder_choice(*folder, options_.folders);
    const std::size_t count = choice.files.size();
    clips_panel_->set_clips(std::move(choice.files), folder_status_text(*folder, count), choice.others);
    track_step("clips_loaded");
  });
}

void MainWindow::track_step(const std::string& step) { tracked_steps_->track(step); }

void MainWindow::restore_generate_button() {
  job_progress_->finish();
  generate_btn_->setText(button_text(kGenerateText));
  generate_btn_->setEnabled(true);
}

}  // namespace kestrun
