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

}  // namespace

SecondsClock steady_seconds() {
  return [] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  };
}

SongPanel::SongPanel(SongServices services, bool accept_drops, QWidget* parent)
    : QWidget(parent), services_(std::move(services)) {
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
  connect(start_field_, &QDoubleSpinBox::valueChanged, this,
          [this](double seconds) { type_bound(WaveHandle::start, seconds); });
  connect(end_field_, &QDoubleSpinBox::valueChanged, this,
          [this](double seconds) { type_bound(WaveHandle::end, seconds); });
  show_bounds();
  // A song dropped on the waveform counts as dropped on the music zone.
  if (accept_drops) canvas_->setAcceptDrops(true);
  connect(canvas_, &WaveCanvas::dropped, drop_, &DropArea::dropped);
}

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

QWidget* SongPanel::build_grid_bar(QWidget* parent) {
  auto* bar = new QWidget(parent);
  bar->setFixedHeight(28);
  auto* row = row_layout(bar, 4, 0, 4, 2);
  tempo_label_ = make_label("", bar, 12, true, theme::kBarMarker);
  tempo_label_->setMinimumWidth(120);
  tempo_label_->setToolTip("The tempo and time signature of the beat grid drawn on the waveform.");
  row->addWidget(tempo_label_);
  row->addStretch(1);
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
      const bool song_at_fault = !own || own->kind() != ErrorKind::tool_start;
      tasks->post([panel, path, song_at_fault, message = std::string(error.what())] {
        panel->services_.append_log("Waveform error: " + message);
        if (song_at_fault) panel->show_decode_error(path, message);
      });
    }
  });
}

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
  if (!services_.preview) return;
  GenerationSettings settings = services_.settings ? services_.settings() : GenerationSettings{};
  settings.audio_path = path;
  ++*previews_running_;
  try {
    start_detached_thread([tasks = services_.tasks, panel = this, serial = preview_serial_,
                           preview = services_.preview, settings = std::move(settings),
                           running = previews_running_] {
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
    --*previews_running_;
    throw;
  }
}

void SongPanel::apply_beat_preview(unsigned serial, SongPreview preview) {
  if (serial != preview_serial_) return;  // a song chosen since then has its own
  preview_ = std::move(preview);
  update_grid();
  emit beat_preview_done();
}

void SongPanel::beat_preview_failed(unsigned serial, const std::string& message) {
  if (serial != preview_serial_) return;
  services_.append_log("Beat grid error: " + message);
  emit beat_preview_done();
}

void SongPanel::settings_changed() { update_grid(); }

void SongPanel::update_grid() {
  const GenerationSettings settings = services_.settings ? services_.settings() : GenerationSettings{};
  grid_ = preview_ ? preview_grid(*preview_, settings) : PreviewGrid{};
  marks_ = {};
  marks_.beats = grid_.beat_times;
  marks_.bars = grid_.bar_times;
  if (preview_) {
    for (const auto& section : preview_->sections)
      marks_.sections.push_back({section.start, qstr(section.mood)});
  }
  marks_.cuts = cuts_;
  tempo_label_->setText(preview_ ? qstr(tempo_text(grid_, settings)) : QString());
  redraw();
}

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
  dragging_ = choose_handle(x, handles_);
  selected_ = *dragging_;
  redraw();
}

void SongPanel::wave_drag(int x) {
  if (!dragging_ || peaks_.empty()) return;
  handles_ = drag_handle(handles_, *dragging_, x, peaks_.size());
  services_.segment->set(segment_of_handles(handles_, peaks_.size(), duration_));
  redraw();
  show_bounds();
}

void SongPanel::wave_release() { dragging_.reset(); }

void SongPanel::nudge_handle(int columns) {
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

void SongPanel::type_bound(WaveHandle which, double seconds) {
  SegmentBounds segment = services_.segment->get();
  double& bound = which == WaveHandle::start ? segment.start_s : segment.end_s;
  bound = seconds;
  if (!peaks_.empty()) {
    bound = std::min(bound, duration_);
    const auto wanted = time_column(bound, peaks_.size(), duration_);
    handles_ = handle_at_time(handles_, which, bound, peaks_.size(), duration_);
    const int column = handles_[static_cast<std::size_t>(which)];
    // Kept off the other handle: the bound is where its handle stopped.
    if (wanted != column) bound = round_two_decimals(column_time(column, peaks_.size(), duration_));
  } else if (segment.end_s < segment.start_s) {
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
    const QSignalBlocker quiet(field);
    field->setValue(value);
  }
}

// ---- Preview ---------------------------------------------------------------

double SongPanel::play_position() const {
  return play_seek_start_ + (services_.clock() - play_start_wallclock_);
}

void SongPanel::play_segment() {
  if (!song_) return;
  stop_segment();
  const PlaySpan span = play_span(services_.segment->get(), resume_at_);
  try {
    const std::string ffplay = services_.tools("ffplay");
    player_ = services_.start_player(ffplay_args(ffplay, span, *song_));
  } catch (const std::exception& error) {
    services_.log(fmt::format("Play error: {}", error.what()));
    return;
  }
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
    if (position < play_segment_end_) {
      resume_at_ = position;
    } else {
      resume_at_.reset();
    }
    player_->terminate();
  }
  player_.reset();
  redraw();
}

}  // namespace kestrun
