#pragma once

// The song of a run: the drop zone for music, the waveform with the two
// handles that choose the segment, and the segment's preview.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QWidget>

#include "app/core/audio_signal.h"
#include "app/core/types.h"
#include "media/ff_tool.h"
#include "pipeline/song_preview.h"
#include "ui/preview_player.h"
#include "ui/wave_canvas.h"
#include "ui/wave_rules.h"

class QDoubleSpinBox;
class QLabel;
class QPushButton;
class QTimer;

namespace kestrun {

class DropArea;
class SegmentStore;
class UiTaskQueue;

// Decodes a song for the waveform: one channel at kWaveSampleRate.
using SongDecoder = std::function<AudioSignal(const std::string& path)>;

// The beats, bars and sections of the song that `settings` name, as the job
// finds them (preview_song); run on a background thread.
using SongPreviewer = std::function<SongPreview(const GenerationSettings& settings)>;

// Seconds on a clock that never goes back; the preview's playhead is timed by it.
using SecondsClock = std::function<double()>;
SecondsClock steady_seconds();

// What the song panel works with; the window hands it over.
struct SongServices {
  // Brings the results of the background decoding to the window's thread.
  std::shared_ptr<UiTaskQueue> tasks;
  // The segment the handles choose, shared with the window and its jobs.
  std::shared_ptr<SegmentStore> segment;
  SongDecoder decode;
  SongPreviewer preview;
  // The settings panel's values as they stand now (the corrections of the
  // beat grid are the song panel's own).
  std::function<GenerationSettings()> settings;
  // Finds ffplay for the preview.
  ToolLocator tools;
  PlayerStarter start_player;
  SecondsClock clock;
  // The window's log: lines keep their order with those of other threads.
  LogSink log;
  // Straight into the log pane, for the tasks that already run in that order.
  LogSink append_log;
};

class SongPanel : public QWidget {
  Q_OBJECT

 public:
  // `accept_drops`: the zone takes dropped files.
  SongPanel(SongServices services, bool accept_drops, QWidget* parent);

  // Drops and Browse... presses come from here.
  DropArea& drop_area() const { return *drop_; }

  // The chosen song; none until one is chosen.
  const std::optional<std::string>& song() const { return song_; }
  // Chooses the song: the zone names it and its waveform is drawn.
  void set_song(const std::string& path);
  // Why the chosen song's waveform could not be decoded; nullopt while it
  // decodes, once it is shown, before any song, and when only ffmpeg could
  // not be started. The zone then says so.
  const std::optional<std::string>& decode_error() const { return decode_error_; }

  // Waveform. The song is decoded on a background thread; its overview
  // (peaks, handles at both ends, the segment set to the whole song) is
  // applied on the window's thread when it is ready. Presses, drags and
  // releases on the canvas move the nearer handle and write the segment.
  WaveCanvas* canvas() const { return canvas_; }
  const std::vector<double>& peaks() const { return peaks_; }
  const HandleColumns& handles() const { return handles_; }
  double duration() const { return duration_; }  // seconds
  std::optional<WaveHandle> dragging() const { return dragging_; }
  void wave_click(int x);
  void wave_drag(int x);
  void wave_release();
  // The handle the keys move: the one pressed last, the start at first.
  WaveHandle selected_handle() const { return selected_; }
  // Moves the selected handle by `columns` and writes the segment, as a drag.
  void nudge_handle(int columns);
  void select_other_handle();

  // The segment's bounds as typed numbers, in seconds; they show the
  // segment, and a typed bound moves its handle.
  QDoubleSpinBox* start_field() const { return start_field_; }
  QDoubleSpinBox* end_field() const { return end_field_; }
  void type_bound(WaveHandle which, double seconds);

  // Beat grid. Once a song's waveform is shown, its beats, bars and sections
  // are found on a background thread by the job's own stages; the newest
  // song's result is the one drawn. The grid follows the time signature.
  const std::optional<SongPreview>& beat_preview() const { return preview_; }
  // True while a preview's thread has not ended, for any song.
  bool beat_preview_running() const { return previews_running_->load() > 0; }
  const PreviewGrid& grid() const { return grid_; }
  QLabel* tempo_label() const { return tempo_label_; }
  // The settings that shape the grid have changed: it is drawn anew.
  void settings_changed();

  // Corrections of the beat grid. They belong to the song: a newly chosen
  // song starts without any. Each change redraws the grid at once; the bar
  // start is in seconds from the song's start.
  const BeatCorrections& corrections() const { return corrections_; }
  void set_corrections(const BeatCorrections& corrections);
  // Puts the corrections into the settings of a run.
  void add_corrections(GenerationSettings& settings) const;
  void toggle_tempo_scale(TempoScale scale);  // ×2 or ×½ on, or back to ×1
  void toggle_beat_shift();
  void toggle_bars_from_downbeats();
  void type_bpm(std::optional<double> bpm);
  void clear_corrections();
  // "Bar starts here": while on, a press on the canvas puts the bar start on
  // the beat nearest to it and ends the picking (the handles stay put); Left
  // and Right move the bar start by a beat, Enter keeps it, Escape restores
  // the corrections from before.
  bool picking_bar_start() const { return picking_.has_value(); }
  void pick_bar_start(bool on);
  void step_bar_start(int beats);
  void end_picking(bool keep);
  QPushButton* double_button() const { return double_btn_; }
  QPushButton* half_button() const { return half_btn_; }
  QPushButton* shift_button() const { return shift_btn_; }
  QPushButton* bar_start_button() const { return bar_start_btn_; }
  QPushButton* downbeats_button() const { return downbeats_btn_; }
  QDoubleSpinBox* bpm_field() const { return bpm_field_; }
  QPushButton* reset_button() const { return reset_btn_; }
  // The cut positions of a job on `song`, in seconds from the song's start;
  // drawn while that song stays chosen.
  void show_cuts(const std::string& song, std::vector<double> cut_times);
  const std::vector<double>& cuts() const { return cuts_; }

  // Segment preview; times in seconds.
  QPushButton* play_button() const { return play_btn_; }
  QPushButton* stop_button() const { return stop_btn_; }
  void play_segment();
  void stop_segment();
  // The running player, nullptr when none plays.
  PlayerProcess* player() const { return player_.get(); }
  // The playhead's last position while playing.
  std::optional<double> play_time() const { return current_play_time_; }
  // Where the next Play goes on after a Stop inside the segment.
  std::optional<double> resume_at() const { return resume_at_; }

 signals:
  // A song's overview is shown, with the handles at both ends.
  void waveform_shown();
  // The beat preview of the chosen song is drawn, or could not be made.
  void beat_preview_done();

 private:
  QWidget* build_waveform();
  // The row under the canvas: the tempo and the grid's corrections.
  QWidget* build_grid_bar(QWidget* parent);
  void draw_waveform(const std::string& path);
  void apply_waveform(const std::string& path, double duration, std::vector<double> peaks);
  void start_beat_preview(const std::string& path);
  void apply_beat_preview(unsigned serial, SongPreview preview);
  void beat_preview_failed(unsigned serial, const std::string& message);
  // The grid, its marks and the tempo label from the preview and the settings.
  void update_grid();
  // The correction buttons show the corrections as they stand.
  void show_corrections();
  QPushButton* grid_button(QWidget* parent, const QString& text, int width, const QString& tooltip);
  // Puts the bar start on beat `index` of the grid.
  void bar_start_at(std::size_t index);
  void show_decode_error(const std::string& path, const std::string& message);
  // The one place that hands the waveform's state to the canvas.
  void redraw();
  // The typed fields show the segment as it stands.
  void show_bounds();
  QDoubleSpinBox* bound_field(QWidget* parent, const QString& tooltip);
  void update_playhead();
  // Where the running preview is now, from the clock.
  double play_position() const;

  SongServices services_;
  DropArea* drop_ = nullptr;
  WaveCanvas* canvas_ = nullptr;
  QPushButton* play_btn_ = nullptr;
  QPushButton* stop_btn_ = nullptr;
  QDoubleSpinBox* start_field_ = nullptr;
  QDoubleSpinBox* end_field_ = nullptr;
  QTimer* playhead_timer_ = nullptr;
  std::optional<std::string> song_;
  std::optional<std::string> decode_error_;

  // Waveform state, drawn by the canvas.
  std::vector<double> peaks_;
  HandleColumns handles_{0, 100};
  double duration_ = 0.0;
  std::optional<WaveHandle> dragging_;
  WaveHandle selected_ = WaveHandle::start;

  // Beat grid state.
  QLabel* tempo_label_ = nullptr;
  std::shared_ptr<std::atomic<int>> previews_running_ = std::make_shared<std::atomic<int>>(0);
  unsigned preview_serial_ = 0;  // counts the songs chosen; a preview of an older one is dropped
  std::optional<SongPreview> preview_;
  PreviewGrid grid_;
  WaveMarks marks_;
  std::vector<double> cuts_;
  BeatCorrections corrections_;
  // While a bar start is picked: the corrections from before.
  std::optional<BeatCorrections> picking_;
  QPushButton* double_btn_ = nullptr;
  QPushButton* half_btn_ = nullptr;
  QPushButton* shift_btn_ = nullptr;
  QPushButton* bar_start_btn_ = nullptr;
  QPushButton* downbeats_btn_ = nullptr;
  QDoubleSpinBox* bpm_field_ = nullptr;
  QPushButton* reset_btn_ = nullptr;

  // Preview state; times in seconds.
  std::unique_ptr<PlayerProcess> player_;
  double play_start_wallclock_ = 0.0;
  double play_seek_start_ = 0.0;
  double play_segment_end_ = 0.0;
  std::optional<double> resume_at_;
  std::optional<double> current_play_time_;
};

}  // namespace kestrun
