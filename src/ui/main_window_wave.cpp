// The main window's waveform area: the song's overview, the segment handles
// and the segment preview.

#include <fmt/format.h>
#include <QLayout>
#include <QTimer>

#include "app/core/threads.h"
#include "media/audio_decode.h"
#include "ui/main_window.h"
#include "ui/ui_tasks.h"
#include "ui/wave_canvas.h"

namespace kestrun {

// ---- Waveform --------------------------------------------------------------

void MainWindow::draw_waveform(const std::string& path) {
  // The width is read here, once pending layout work is done; later resizes
  // keep the columns the song was loaded with.
  if (layout()) layout()->activate();
  const int width = wave_width(wave_canvas->width());
  SongDecoder decode = options_.decode_song;
  if (!decode) {
    // The lookup is copied into the decoder, so the background thread does not reach into the
    // window's options.
    decode = [tools = options_.job_services.tools](const std::string& song) {
      return decode_audio(song, kWaveSampleRate, tools);
    };
  }
  // Never cancelled: each computation applies its result when it finishes.
  start_detached_thread([tasks = tasks_, window = this, path, width, decode = std::move(decode)] {
    try {
      const AudioSignal song = decode(path);
      std::vector<double> peaks = column_peaks(song.samples, width);
      // The duration is taken now because the decoded song ends with this block. The peaks are
      // moved on to the window, which needs the mutable lambda.
      tasks->post([window, duration = song.duration_s(), peaks = std::move(peaks)]() mutable {
        window->apply_waveform(duration, std::move(peaks));
      });
    } catch (const std::exception& error) {
      tasks->post([window, message = std::string(error.what())] {
        window->append_log("Waveform error: " + message);
      });
    }
  });
}

void MainWindow::apply_waveform(double duration, std::vector<double> peaks) {
  wave_audio_dur = duration;
  wave_peaks = std::move(peaks);
  // Handles are column indexes, so the right one sits on the last column: 800 peaks give {0, 799}.
  wave_handle_x = {0, static_cast<int>(wave_peaks.size()) - 1};
  set_segment_bounds({0.0, duration});
  wave_redraw();
}

void MainWindow::wave_redraw() {
  // The last play time stays set after the player ends, so it counts only while the player runs;
  // otherwise the playhead can come only from the resume point.
  const bool playing = play_proc && play_proc->running();
  WaveView view;
  view.peaks = wave_peaks;
  view.handles = wave_handle_x;
  view.duration = wave_audio_dur;
  view.playhead = playhead_column(playing ? current_play_time : std::nullopt, play_resume_at,
                                  wave_peaks.size(), wave_audio_dur);
  wave_canvas->show_view(std::move(view));
}

void MainWindow::wave_click(int x) {
  if (wave_peaks.empty()) return;
  wave_dragging = choose_handle(x, wave_handle_x);
}

void MainWindow::wave_drag(int x) {
  if (!wave_dragging || wave_peaks.empty()) return;
  // The handles move first, since the segment in seconds is then derived from their new columns.
  wave_handle_x = drag_handle(wave_handle_x, *wave_dragging, x, wave_peaks.size());
  set_segment_bounds(segment_of_handles(wave_handle_x, wave_peaks.size(), wave_audio_dur));
  wave_redraw();
}

void MainWindow::wave_release() { wave_dragging.reset(); }

// ---- Preview ---------------------------------------------------------------

double MainWindow::play_position() const {
  // Started at 12.0 s when the clock read 100.0, the preview is at 15.5 s once the clock reads
  // 103.5.
  return play_seek_start + (options_.clock() - play_start_wallclock);
}

void MainWindow::play_segment() {
  if (!settings_.audio_path) return;
  // This must come before the span is computed: stopping a running preview stores its position as
  // the resume point, which play_span then receives.
  stop_segment();
  const PlaySpan span = play_span(segment_bounds(), play_resume_at);
  try {
    const std::string ffplay = options_.job_services.tools("ffplay");
    play_proc = options_.start_player(ffplay_args(ffplay, span, *settings_.audio_path));
  } catch (const std::exception& error) {
    log(fmt::format("Play error: {}", error.what()));
    // No player is held at this point, and the timing fields keep their earlier values.
    return;
  }
  // The clock is read after the launch call returns, so time spent in that call does not push the
  // playhead ahead.
  play_start_wallclock = options_.clock();
  play_seek_start = span.start;
  play_segment_end = span.end;
  update_playhead();
}

void MainWindow::update_playhead() {
  if (!play_proc || !play_proc->running()) {
    play_proc.reset();
    play_resume_at.reset();
    wave_redraw();
    return;
  }
  const double position = play_position();
  current_play_time = position;
  wave_redraw();
  // Past the segment's end the playhead stays put, even while the player
  // still plays its last moments.
  if (position < play_segment_end) playhead_timer_->start(kPlayheadPeriodMs);
}

void MainWindow::stop_segment() {
  if (play_proc && play_proc->running()) {
    const double position = play_position();
    // With a segment ending at 20.0, a stop at 15.5 stores 15.5, while a stop at 20.3 leaves
    // nothing to resume.
    if (position < play_segment_end) {
      play_resume_at = position;
    } else {
      play_resume_at.reset();
    }
    play_proc->terminate();
  }
  play_proc.reset();
  // Drawn after the player is released, so the playhead no longer follows the play time.
  wave_redraw();
}

}  // namespace kestrun
