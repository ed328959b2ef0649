/*
 * Shows one song as a waveform with a movable segment, a player for that segment and a beat grid
 * the user can correct. Choosing a song starts a decoding thread; its result sets the handles and
 * the segment and, if the song is still the chosen one, starts a second thread that tracks the
 * beats. Both threads hand their results back through the task queue, and only those posted tasks
 * touch the panel. The tracked preview is kept unchanged: each correction or changed setting makes
 * update_grid derive the grid from it again. Handles, segment and number fields describe the same
 * two bounds and are updated together.
 */
#include "ui/song_panel.h"

#include <chrono>

#include <fmt/format.h>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "app/core/errors.h"
#include "app/core/threads.h"
#include "ui/drop_zone.h"
#include "ui/theme.h"
#include "ui/ui_tasks.h"
#include "ui/wave_canvas.h"
#include "ui/widgets.h"

namespace kestrun {

namespace {

// The typed bounds go up to a day, past any song.
constexpr double kMaxTypedSeconds = 86400.0;
// The tempo that may be typed, in beats per minute; below it the field reads
// "BPM auto".
constexpr double kMinTypedBpm = 30.0;
constexpr double kMaxTypedBpm = 300.0;

}  // namespace

// A steady clock does not jump when the system time is set, which would move the playhead. Its
// zero point is arbitrary, so only differences between two readings mean something.
SecondsClock steady_seconds() {
  return [] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  };
}

SongPanel::SongPanel(SongServices services, bool accept_drops, QWidget* parent)
    : QWidget(parent), services_(std::move(services)) {
  // Single shot: update_playhead arms it again for each further frame, so ticks do not pile up and
  // the chain ends as soon as it is not armed.
  playhead_timer_ = new QTimer(this);
  playhead_timer_->setSingleShot(true);
  auto* layout = column(this);
  drop_ = new DropArea("🎶 Drop music", "MP3, WAV, M4A", accept_drops, this);
  layout->addWidget(drop_);
  layout->addWidget(build_waveform());

  connect(play_btn_, &QPushButton::clicked, this, [this] { play_segment(); });
  connect(stop_btn_, &QPushButton::clicked, this, [this] { stop_segment(); });
  connect(playhead_timer_, &QTimer::timeout, this, [this] { update_playhead(); });
  connect(canvas_, &WaveCanvas::pressed, this, [this](int x) { wave_click(x); });
  connect(canvas_, &WaveCanvas::dragged, this, [this](int x) { wave_drag(x); });
  connect(canvas_, &WaveCanvas::released, this, [this] { wave_release(); });
  connect(canvas_, &WaveCanvas::nudged, this, [this](int columns) { nudge_handle(columns); });
  connect(canvas_, &WaveCanvas::other_handle_requested, this, [this] { select_other_handle(); });
  connect(canvas_, &WaveCanvas::confirmed, this, [this] { end_picking(true); });
  connect(canvas_, &WaveCanvas::cancelled, this, [this] { end_picking(false); });
  connect(double_btn_, &QPushButton::clicked, this, [this] { toggle_tempo_scale(TempoScale::doubled); });
  connect(half_btn_, &QPushButton::clicked, this, [this] { toggle_tempo_scale(TempoScale::halved); });
  connect(shift_btn_, &QPushButton::clicked, this, [this] { toggle_beat_shift(); });
  // Pressed while a bar start is set, it picks a new one.
  connect(bar_start_btn_, &QPushButton::clicked, this, [this] { pick_bar_start(!picking_bar_start()); });
  connect(downbeats_btn_, &QPushButton::clicked, this, [this] { toggle_bars_from_downbeats(); });
  connect(reset_btn_, &QPushButton::clicked, this, [this] { clear_corrections(); });
  // The field's minimum, 29.9, lies below kMinTypedBpm and arrives here as no tempo at all; 30.0
  // is the first value that counts as typed.
  connect(bpm_field_, &QDoubleSpinBox::valueChanged, this,
          [this](double bpm) { type_bpm(bpm < kMinTypedBpm ? std::nullopt : std::optional<double>(bpm)); });
  connect(start_field_, &QDoubleSpinBox::valueChanged, this,
          [this](double seconds) { type_bound(WaveHandle::start, seconds); });
  connect(end_field_, &QDoubleSpinBox::valueChanged, this,
          [this](double seconds) { type_bound(WaveHandle::end, seconds); });
  // Both need the widgets that build_waveform made. show_bounds also reads the segment, so the
  // services must bring one from the start.
  show_bounds();
  show_corrections();
  // A song dropped on the waveform counts as dropped on the music zone.
  if (accept_drops) canvas_->setAcceptDrops(true);
  connect(canvas_, &WaveCanvas::dropped, drop_, &DropArea::dropped);
}

// Only creates and arranges the widgets; the constructor connects them afterwards, when all of
// them exist.
QWidget* SongPanel::build_waveform() {
  auto* area = new QWidget(this);
  area->setFixedHeight(150);
  auto* layout = column(area);

  auto* bar = new QWidget(area);
  bar->setFixedHeight(28);
  auto* bar_row = row_layout(bar, 4, 2, 4, 0);
  play_btn_ = new QPushButton("▶ Play segment", bar);
  play_btn_->setFixedSize(130, 24);
  stop_btn_ = new QPushButton("⏹ Stop", bar);
  stop_btn_->setFixedSize(80, 24);
  bar_row->addWidget(play_btn_);
  bar_row->addSpacing(2);
  bar_row->addWidget(stop_btn_);
  bar_row->addStretch(1);
  bar_row->addWidget(make_label("Start", bar, 11, false, theme::gray(70)));
  bar_row->addSpacing(4);
  start_field_ = bound_field(bar, "Where the segment starts, in seconds.");
  bar_row->addWidget(start_field_);
  bar_row->addSpacing(10);
  bar_row->addWidget(make_label("End", bar, 11, false, theme::gray(70)));
  bar_row->addSpacing(4);
  end_field_ = bound_field(bar, "Where the segment ends, in seconds.");
  bar_row->addWidget(end_field_);
  layout->addWidget(bar);

  canvas_ = new WaveCanvas(area);
  auto* canvas_box = new QVBoxLayout;
  canvas_box->setContentsMargins(4, 4, 4, 4);
  canvas_box->addWidget(canvas_);
  layout->addLayout(canvas_box);
  layout->addWidget(build_grid_bar(area));
  layout->addStretch(1);
  return padded(area, 10, 0, 6);
}

// A checkable button flips its own state on a click, before any slot runs. show_corrections then
// sets it to what the corrections really say.
QPushButton* SongPanel::grid_button(QWidget* parent, const QString& text, int width, const QString& tooltip) {
  auto* button = new QPushButton(text, parent);
  button->setCheckable(true);
  button->setFixedSize(width, 24);
  button->setToolTip(tooltip);
  return button;
}

QWidget* SongPanel::build_grid_bar(QWidget* parent) {
  auto* bar = new QWidget(parent);
  bar->setFixedHeight(28);
  auto* row = row_layout(bar, 4, 0, 4, 2);
  tempo_label_ = make_label("", bar, 12, true, theme::kBarMarker);
  tempo_label_->setMinimumWidth(120);
  tempo_label_->setToolTip("The tempo and time signature of the beat grid drawn on the waveform.");
  row->addWidget(tempo_label_);
  row->addStretch(1);
  double_btn_ =
      grid_button(bar, "×2", 44,
                  "Twice as fast: a beat is added between every two beats, for a song taken at half "
                  "its tempo.");
  half_btn_ = grid_button(bar, "×½", 44,
                          "Half as fast: every other beat is kept (those the bar start falls on), for a song "
                          "taken at double its tempo.");
  shift_btn_ =
      grid_button(bar, "½ beat", 64, "Every beat half a beat later, for a grid that ticks on the off-beats.");
  bar_start_btn_ = grid_button(bar, "📍 Bar start", 100,
                               "Bar starts here: then click a beat on the waveform (or move with Left and "
                               "Right, Enter to keep, Escape to undo); the bars count from it both ways.");
  downbeats_btn_ = grid_button(bar, "Downbeats", 90,
                               "Start the bars where most of the downbeats the beat tracker found fall.");
  bpm_field_ = new QDoubleSpinBox(bar);
  // The minimum is one step of 0.1 below the lowest tempo allowed, because a spin box shows its
  // special text only at its minimum.
  bpm_field_->setRange(kMinTypedBpm - 0.1, kMaxTypedBpm);
  bpm_field_->setDecimals(1);
  bpm_field_->setSingleStep(0.1);
  bpm_field_->setSpecialValueText("BPM auto");
  bpm_field_->setSuffix(" BPM");
  bpm_field_->setFixedSize(100, 24);
  // Without this, typing 120.5 would report 120 on the way and refit the grid for it.
  bpm_field_->setKeyboardTracking(false);
  bpm_field_->setToolTip(
      "A tempo you know, in beats per minute: the grid is refitted with that period. \"BPM auto\" keeps the "
      "tracked tempo.");
  reset_btn_ = new QPushButton("Reset", bar);
  reset_btn_->setFixedSize(60, 24);
  reset_btn_->setToolTip("Back to the beat grid as tracked, without corrections.");
  // A correction that is on shows in the accent colour.
  bar->setStyleSheet(
      QString("QPushButton:checked { background-color: %1; color: white; border: 1px solid %2; }")
          .arg(theme::css(theme::kAccent), theme::css(theme::kBarMarker)));
  // The element type is spelled out because the list mixes buttons and a spin box, from which no
  // common pointer type is deduced.
  for (QWidget* control : std::initializer_list<QWidget*>{double_btn_, half_btn_, shift_btn_, bar_start_btn_,
                                                          downbeats_btn_, bpm_field_, reset_btn_}) {
    row->addSpacing(4);
    row->addWidget(control);
  }
  return bar;
}

QDoubleSpinBox* SongPanel::bound_field(QWidget* parent, const QString& tooltip) {
  auto* field = new QDoubleSpinBox(parent);
  field->setDecimals(2);
  field->setRange(0.0, kMaxTypedSeconds);
  field->setSingleStep(0.1);
  field->setSuffix(" s");
  field->setFixedSize(90, 24);
  field->setToolTip(tooltip);
  // A typed number counts once it is complete: on Enter or when focus leaves.
  field->setKeyboardTracking(false);
  return field;
}

void SongPanel::set_song(const std::string& path) {
  song_ = path;
  decode_error_.reset();
  // The grid of the song before goes with it.
  ++preview_serial_;
  preview_.reset();
  cuts_.clear();
  picking_.reset();
  // Corrections refer to the beats of one song, so the next one starts without any.
  corrections_ = {};
  update_grid();
  drop_->set_status(qstr(song_status_text(path)));
  draw_waveform(path);
}

// ---- Waveform --------------------------------------------------------------

void SongPanel::draw_waveform(const std::string& path) {
  // The width is read here, once the window's pending layout work is done;
  // later resizes keep the columns the song was loaded with.
  if (QLayout* top = window()->layout()) top->activate();
  const int width = wave_width(canvas_->width());
  // Never cancelled: each computation applies its result when it finishes.
  start_detached_thread([tasks = services_.tasks, panel = this, path, width, decode = services_.decode] {
    try {
      const AudioSignal song = decode(path);
      std::vector<double> peaks = column_peaks(song.samples, width);
      tasks->post([panel, path, duration = song.duration_s(), peaks = std::move(peaks)]() mutable {
        panel->apply_waveform(path, duration, std::move(peaks));
      });
    } catch (const std::exception& error) {
      // A media program that cannot be started says nothing about the song;
      // the job reports that one itself.
      const auto* own = dynamic_cast<const KestrunError*>(&error);
      // An exception that is no KestrunError also counts as the song's fault; only tool_start is
      // exempt, and then the error is logged but the drop zone's status stays.
      const bool song_at_fault = !own || own->kind() != ErrorKind::tool_start;
      tasks->post([panel, path, song_at_fault, message = std::string(error.what())] {
        panel->services_.append_log("Waveform error: " + message);
        if (song_at_fault) panel->show_decode_error(path, message);
      });
    }
  });
}

// Puts the handles on the first and last column, so the whole song is selected: 800 peaks give the
// handles 0 and 799 and the segment 0 to duration. The segment is set before show_bounds, which
// reads the fields' values from it.
void SongPanel::apply_waveform(const std::string& path, double duration, std::vector<double> peaks) {
  duration_ = duration;
  peaks_ = std::move(peaks);
  handles_ = {0, static_cast<int>(peaks_.size()) - 1};
  services_.segment->set({0.0, duration});
  redraw();
  show_bounds();
  emit waveform_shown();
  // A song that decodes for the waveform is worth the beat tracker's time.
  if (song_ == path && !preview_) start_beat_preview(path);
}

// ---- Beat grid -------------------------------------------------------------

void SongPanel::start_beat_preview(const std::string& path) {
  // Without a preview service there is no grid, and beat_preview_done is not emitted either.
  if (!services_.preview) return;
  // The settings are copied here, before the thread starts, so later changes in the window do not
  // reach the running tracker. update_grid applies them to its result instead.
  GenerationSettings settings = services_.settings ? services_.settings() : GenerationSettings{};
  settings.audio_path = path;
  // Counts the trackers under way. The thread holds the shared counter itself, so it can count
  // down without going through the panel.
  ++*previews_running_;
  try {
    start_detached_thread([tasks = services_.tasks, panel = this, serial = preview_serial_,
                           preview = services_.preview, settings = std::move(settings),
                           running = previews_running_] {
      // The destructor counts down on each way out of the thread, also after an error. It runs
      // when the function ends, thus after the result has been posted: whoever reads 0 knows that
      // nothing is still to be posted.
      const struct Ended {
        std::shared_ptr<std::atomic<int>> running;
        ~Ended() { --*running; }
      } ended{running};
      try {
        SongPreview found = preview(settings);
        tasks->post([panel, serial, found = std::move(found)]() mutable {
          panel->apply_beat_preview(serial, std::move(found));
        });
      } catch (const std::exception& error) {
        tasks->post([panel, serial, message = std::string(error.what())] {
          panel->beat_preview_failed(serial, message);
        });
      }
    });
  } catch (...) {
    // The thread did not start, so no Ended object exists to take the count back.
    --*previews_running_;
    throw;
  }
}

// The serial tells which choice of song a result belongs to. If set_song has raised it from 4 to 5
// meanwhile, a result carrying 4 is dropped, even when the same file was chosen twice.
void SongPanel::apply_beat_preview(unsigned serial, SongPreview preview) {
  if (serial != preview_serial_) return;  // a song chosen since then has its own
  preview_ = std::move(preview);
  update_grid();
  emit beat_preview_done();
}

void SongPanel::beat_preview_failed(unsigned serial, const std::string& message) {
  if (serial != preview_serial_) return;
  services_.append_log("Beat grid error: " + message);
  // Emitted after a failure too, so that a listener waiting for the end of the tracking is not
  // left waiting.
  emit beat_preview_done();
}

// The beats are not tracked again; the grid is derived anew from the stored preview.
void SongPanel::settings_changed() { update_grid(); }

// Rebuilds grid and marks from scratch out of the preview, the current settings, the corrections
// and the cuts. No correction is ever applied on top of an already corrected grid, which is why
// switching one off brings back exactly the grid without it.
void SongPanel::update_grid() {
  GenerationSettings settings = services_.settings ? services_.settings() : GenerationSettings{};
  add_corrections(settings);
  grid_ = preview_ ? preview_grid(*preview_, settings) : PreviewGrid{};
  marks_ = {};
  marks_.beats = grid_.beat_times;
  marks_.bars = grid_.bar_times;
  if (preview_) {
    // Sections are taken from the preview itself, so corrections of the grid do not move them.
    for (const auto& section : preview_->sections)
      marks_.sections.push_back({section.start, qstr(section.mood)});
  }
  marks_.cuts = cuts_;
  // Marks the beat the bars would start on. A chosen start is kept as a time, and other
  // corrections may have moved the beats since, so the nearest one is marked. An index below the
  // size needs at least one beat, so nearest_index has something to find.
  if (picking_ && grid_.bar_origin < grid_.beat_times.size()) {
    marks_.picking = corrections_.first_downbeat_s
                         ? grid_.beat_times[*nearest_index(grid_.beat_times, *corrections_.first_downbeat_s)]
                         : grid_.beat_times[grid_.bar_origin];
  }
  tempo_label_->setText(preview_ ? qstr(tempo_text(grid_, settings)) : QString());
  // Comes after grid_ is set, because it enables the buttons by whether there are beats.
  show_corrections();
  redraw();
}

// ---- Corrections of the beat grid -------------------------------------------

void SongPanel::set_corrections(const BeatCorrections& corrections) {
  // The toggles below copy the corrections, change the copy and pass it here, so the grid, the
  // buttons and the drawing follow in one step.
  corrections_ = corrections;
  update_grid();
}

void SongPanel::add_corrections(GenerationSettings& settings) const {
  put_beat_corrections(corrections_, settings);
}

// Pressing the button that is on switches the scaling off, pressing the other one replaces it:
// with doubled on, ×½ gives halved, and ×½ once more gives unchanged.
void SongPanel::toggle_tempo_scale(TempoScale scale) {
  BeatCorrections next = corrections_;
  next.tempo_scale = next.tempo_scale == scale ? TempoScale::unchanged : scale;
  set_corrections(next);
}

void SongPanel::toggle_beat_shift() {
  BeatCorrections next = corrections_;
  next.shift = next.shift == BeatShift::half ? BeatShift::none : BeatShift::half;
  set_corrections(next);
}

void SongPanel::toggle_bars_from_downbeats() {
  BeatCorrections next = corrections_;
  next.bars_from_downbeats = !next.bars_from_downbeats;
  // One of the two says where the bars start.
  if (next.bars_from_downbeats) next.first_downbeat_s.reset();
  set_corrections(next);
}

// No value means that the tracked tempo is used again.
void SongPanel::type_bpm(std::optional<double> bpm) {
  BeatCorrections next = corrections_;
  next.bpm = bpm;
  set_corrections(next);
}

void SongPanel::clear_corrections() {
  // Picking ends first, so that the redraw has no picking mark and Escape has no older corrections
  // to bring back.
  picking_.reset();
  set_corrections({});
}

void SongPanel::pick_bar_start(bool on) {
  // Nothing to switch, but a clicked button has already flipped itself; show_corrections puts its
  // check mark right again.
  if (on == picking_.has_value()) return show_corrections();
  if (!on) return end_picking(true);
  if (grid_.beat_times.empty()) return show_corrections();  // no beat to start a bar on
  // Keeps the corrections as they were before picking. end_picking(false) restores them, and
  // having a value is what marks the picking mode.
  picking_ = corrections_;
  canvas_->setCursor(Qt::CrossCursor);
  // The keys for moving, keeping and undoing act only while the canvas has the focus.
  canvas_->setFocus(Qt::OtherFocusReason);
  update_grid();
}

void SongPanel::bar_start_at(std::size_t index) {
  if (index >= grid_.beat_times.size()) return;
  BeatCorrections next = corrections_;
  // Stored as a time, not as an index: doubling or halving the tempo renumbers the beats, while
  // the time still points to the same place in the song.
  next.first_downbeat_s = grid_.beat_times[index];
  // The bars start either at a chosen beat or from the downbeats; toggle_bars_from_downbeats
  // clears the other one in the same way.
  next.bars_from_downbeats = false;
  set_corrections(next);
}

// Counts from the chosen start, or from the grid's own origin when none is chosen, and stops at
// the ends. With 8 beats, one step back from beat 0 stays at 0 and one step on from beat 7 stays
// at 7. The sum is signed because 0 - 1 would wrap around in size_t.
void SongPanel::step_bar_start(int beats) {
  if (grid_.beat_times.empty()) return;
  const std::size_t from = corrections_.first_downbeat_s
                               ? *nearest_index(grid_.beat_times, *corrections_.first_downbeat_s)
                               : std::min(grid_.bar_origin, grid_.beat_times.size() - 1);
  const auto last = static_cast<long long>(grid_.beat_times.size()) - 1;
  bar_start_at(static_cast<std::size_t>(std::clamp(static_cast<long long>(from) + beats, 0LL, last)));
}

// Does nothing outside picking, so a stray Enter or Escape changes no correction. The old state is
// copied out before picking_ is cleared, and cleared before the grid is updated, so that the
// update draws no picking mark.
void SongPanel::end_picking(bool keep) {
  if (!picking_) return;
  const BeatCorrections before = *picking_;
  picking_.reset();
  canvas_->unsetCursor();
  if (keep) return update_grid();
  set_corrections(before);
}

void SongPanel::show_corrections() {
  const auto check = [](QPushButton* button, bool on) {
    const QSignalBlocker quiet(button);
    button->setChecked(on);
  };
  check(double_btn_, corrections_.tempo_scale == TempoScale::doubled);
  check(half_btn_, corrections_.tempo_scale == TempoScale::halved);
  check(shift_btn_, corrections_.shift == BeatShift::half);
  // Also checked while picking, before a beat has been chosen.
  check(bar_start_btn_, picking_.has_value() || corrections_.first_downbeat_s.has_value());
  check(downbeats_btn_, corrections_.bars_from_downbeats);
  // The tracked beats count as well: if a correction leaves the grid empty, the buttons stay
  // usable and the correction can be switched off again.
  const bool beats = !grid_.beat_times.empty() || (preview_ && !preview_->grid_beat_times.empty());
  for (QPushButton* button : {double_btn_, half_btn_, shift_btn_, bar_start_btn_}) button->setEnabled(beats);
  downbeats_btn_->setEnabled(preview_ && preview_->tracked_downbeats);
  bpm_field_->setEnabled(preview_.has_value());
  {
    // Without the blocker, setValue would emit valueChanged and come back here through type_bpm
    // and update_grid. With no tempo typed, the field gets its minimum and so reads "BPM auto".
    const QSignalBlocker quiet(bpm_field_);
    bpm_field_->setValue(corrections_.bpm.value_or(bpm_field_->minimum()));
  }
}

// Cuts of a job that ran on another song are ignored; they would be drawn at times that mean
// nothing in this one.
void SongPanel::show_cuts(const std::string& song, std::vector<double> cut_times) {
  if (song_ != song) return;
  cuts_ = std::move(cut_times);
  update_grid();
}

void SongPanel::show_decode_error(const std::string& path, const std::string& message) {
  if (song_ != path) return;  // a song chosen since then decodes on its own
  decode_error_ = message;
  drop_->set_status(qstr(undecodable_status_text(path)));
}

// Hands the canvas a complete view each time, so any change of state can simply be followed by a
// call to this. current_play_time_ keeps its last value after the player has ended, so it is
// passed on only while the player runs.
void SongPanel::redraw() {
  const bool playing = player_ && player_->running();
  WaveView view;
  view.peaks = peaks_;
  view.handles = handles_;
  view.duration = duration_;
  view.selected = selected_;
  view.marks = marks_;
  view.playhead =
      playhead_column(playing ? current_play_time_ : std::nullopt, resume_at_, peaks_.size(), duration_);
  canvas_->show_view(std::move(view));
}

void SongPanel::wave_click(int x) {
  if (peaks_.empty()) return;
  // While picking, a click chooses a beat and leaves the handles alone: dragging_ stays unset, so
  // moving the mouse on has no effect in wave_drag.
  if (picking_) {
    const auto beat = nearest_index(grid_.beat_times, column_time(x, peaks_.size(), duration_));
    if (beat) bar_start_at(*beat);
    end_picking(true);
    return;
  }
  // The handle is chosen at the press and kept for the whole drag. It also becomes the selected
  // one, which the arrow keys move afterwards.
  dragging_ = choose_handle(x, handles_);
  selected_ = *dragging_;
  redraw();
}

void SongPanel::wave_drag(int x) {
  if (!dragging_ || peaks_.empty()) return;
  // The handles move first and the segment is computed from them, so after a drag the bounds are
  // times of columns.
  handles_ = drag_handle(handles_, *dragging_, x, peaks_.size());
  services_.segment->set(segment_of_handles(handles_, peaks_.size(), duration_));
  redraw();
  show_bounds();
}

void SongPanel::wave_release() { dragging_.reset(); }

void SongPanel::nudge_handle(int columns) {
  // While picking, only the direction counts: 10 columns to the right move the bar start by one
  // beat, just as 1 column does.
  if (picking_) return step_bar_start(columns > 0 ? 1 : -1);
  if (peaks_.empty()) return;
  const int from = handles_[static_cast<std::size_t>(selected_)];
  handles_ = drag_handle(handles_, selected_, from + columns, peaks_.size());
  services_.segment->set(segment_of_handles(handles_, peaks_.size(), duration_));
  redraw();
  show_bounds();
}

void SongPanel::select_other_handle() {
  selected_ = selected_ == WaveHandle::start ? WaveHandle::end : WaveHandle::start;
  redraw();
}

// Takes a bound from a number field. The handle goes to the nearest place it may have, while the
// segment keeps the typed number if the handle got there: at 800 columns for 200 s a column is
// about 0.25 s wide, yet a typed 12.34 stays 12.34.
void SongPanel::type_bound(WaveHandle which, double seconds) {
  SegmentBounds segment = services_.segment->get();
  // A reference into the local copy, so each assignment below changes the segment that is stored
  // at the end.
  double& bound = which == WaveHandle::start ? segment.start_s : segment.end_s;
  bound = seconds;
  if (!peaks_.empty()) {
    // With a song of 200 s, a typed 250 becomes 200.
    bound = std::min(bound, duration_);
    const auto wanted = time_column(bound, peaks_.size(), duration_);
    handles_ = handle_at_time(handles_, which, bound, peaks_.size(), duration_);
    const int column = handles_[static_cast<std::size_t>(which)];
    // Kept off the other handle: the bound is where its handle stopped.
    if (wanted != column) bound = round_two_decimals(column_time(column, peaks_.size(), duration_));
  } else if (segment.end_s < segment.start_s) {
    // Without a waveform there are no handles to keep the bounds in order, so the typed one stops
    // at the other: a start of 8 before an end of 5 becomes 5.
    bound = which == WaveHandle::start ? segment.end_s : segment.start_s;
  }
  services_.segment->set(segment);
  redraw();
  show_bounds();
}

void SongPanel::show_bounds() {
  const SegmentBounds segment = services_.segment->get();
  for (auto [field, value] :
       {std::pair{start_field_, segment.start_s}, std::pair{end_field_, segment.end_s}}) {
    // Without the blocker, showing a bound would count as typing it: the slot would run type_bound
    // and store the number rounded to the field's two decimals.
    const QSignalBlocker quiet(field);
    field->setValue(value);
  }
}

// ---- Preview ---------------------------------------------------------------

double SongPanel::play_position() const {
  // An estimate from the clock, not a report from the player: started at 30 s with the clock at
  // 100, a reading of 104.5 gives 34.5 s.
  return play_seek_start_ + (services_.clock() - play_start_wallclock_);
}

void SongPanel::play_segment() {
  if (!song_) return;
  // Ends a player still running, so that two never sound at once. It comes before play_span
  // because it may set resume_at_, which goes into the span.
  stop_segment();
  const PlaySpan span = play_span(services_.segment->get(), resume_at_);
  try {
    // Finding the program and starting it may both throw. player_ is empty by then, so after the
    // log entry the panel is simply not playing.
    const std::string ffplay = services_.tools("ffplay");
    player_ = services_.start_player(ffplay_args(ffplay, span, *song_));
  } catch (const std::exception& error) {
    services_.log(fmt::format("Play error: {}", error.what()));
    return;
  }
  // Read only after the player has started, so the time spent on finding and starting it does not
  // count as played. The three values must be set before update_playhead, which computes the
  // position from them.
  play_start_wallclock_ = services_.clock();
  play_seek_start_ = span.start;
  play_segment_end_ = span.end;
  update_playhead();
}

void SongPanel::update_playhead() {
  if (!player_ || !player_->running()) {
    player_.reset();
    resume_at_.reset();
    redraw();
    return;
  }
  // Each call draws one position and arms the timer for the next, so play_segment starts the whole
  // chain with a single call.
  const double position = play_position();
  current_play_time_ = position;
  redraw();
  // Past the segment's end the playhead stays put, even while the player
  // still plays its last moments.
  if (position < play_segment_end_) playhead_timer_->start(kPlayheadPeriodMs);
}

void SongPanel::stop_segment() {
  if (player_ && player_->running()) {
    const double position = play_position();
    // A position at or past the end is not kept: with a segment ending at 60 s, stopping at 60.2
    // clears resume_at_.
    if (position < play_segment_end_) {
      resume_at_ = position;
    } else {
      resume_at_.reset();
    }
    player_->terminate();
  }
  // Also drops a player that has already ended by itself; the redraw after it then sees nothing
  // playing.
  player_.reset();
  redraw();
}

}  // namespace kestrun
