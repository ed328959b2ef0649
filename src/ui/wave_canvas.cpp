/*
 * Paints the waveform in layers and turns mouse, keyboard and drop events into signals. The canvas
 * keeps one WaveView, which show_view replaces whole; each repaint passes it to paint_wave, a free
 * function that needs only a painter, a view and an area. User input never changes the view here:
 * a press or key only emits a signal, and the picture follows once somebody calls show_view again.
 * One pixel column stands for one peak, so positions drawn and positions emitted share the same
 * unit.
 */
#include "ui/wave_canvas.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QVector>

#include "ui/drop_zone.h"
#include "ui/theme.h"

namespace kestrun {

namespace {

// Text whose left (or right) edge is at x and whose middle sits on y.
void draw_anchored_text(QPainter& painter, int x, int y, const QString& text, bool right_edge) {
  // Centres the glyph box on y, because drawText wants a baseline: with ascent 12 and descent 4
  // the baseline is y + 4, and the text spans y - 8 to y + 8.
  const QFontMetrics metrics(painter.font());
  const int baseline = y + (metrics.ascent() - metrics.descent()) / 2;
  const int left = right_edge ? x - metrics.horizontalAdvance(text) : x;
  painter.drawText(left, baseline, text);
}

// A time tag's height and the room beside its text.
constexpr int kTagHeight = 14;
constexpr int kTagPadding = 3;

QString label_of(int column, const WaveView& view) {
  return QString::fromStdString(time_label(column_time(column, view.peaks.size(), view.duration)));
}

// Vertical lines at `columns` from y `top` to `bottom`.
void draw_ticks(QPainter& painter, const std::vector<int>& columns, int top, int bottom, const QPen& pen) {
  QVector<QLine> lines;
  lines.reserve(static_cast<int>(columns.size()));
  for (const int x : columns) lines.push_back(QLine(x, top, x, bottom));
  painter.setPen(pen);
  painter.drawLines(lines);
}

QColor with_alpha(QColor color, int alpha) {
  color.setAlpha(alpha);
  return color;
}

// Heights of the ticks, from the bottom edge, and of the section labels.
constexpr int kBeatTick = 6;
constexpr int kBarTick = 12;
constexpr int kCutTick = 9;  // from the top edge
constexpr int kSectionTagHeight = 12;

// Beats, bars, sections and cuts over the peaks; the ticks thin out as
// tick_stride says.
void paint_marks(QPainter& painter, const WaveView& view, int n) {
  const WaveMarks& marks = view.marks;
  const std::size_t columns = view.peaks.size();
  const double duration = view.duration;
  const double beat_spacing = mean_column_spacing(marks.beats, columns, duration);
  // Bars one column apart get stride 4, since strides 1 and 2 would leave them closer than three
  // columns.
  const int bar_stride = tick_stride(mean_column_spacing(marks.bars, columns, duration));
  const std::vector<int> bars = tick_columns(marks.bars, columns, duration, bar_stride);

  // The thinned bar columns are used twice: here as faint lines over the full height, and below as
  // solid ticks at the bottom edge.
  draw_ticks(painter, bars, 0, kWaveHeight, QPen(with_alpha(theme::kBarMarker, 90), 1));
  std::vector<int> sections;
  for (const auto& section : marks.sections) {
    // time_column does not limit its result to the waveform, so boundaries before the song's start
    // or past its end are dropped here.
    if (const auto x = time_column(section.start, columns, duration); x && *x >= 0 && *x < n) {
      sections.push_back(*x);
    }
  }
  draw_ticks(painter, sections, 0, kWaveHeight, QPen(theme::kSectionMarker, 2, Qt::SolidLine, Qt::FlatCap));

  // Beats are drawn in full or not at all. A single beat has a mean spacing of 0, which gives
  // stride 1, so it is still drawn.
  if (tick_stride(beat_spacing) == 1) {
    draw_ticks(painter, tick_columns(marks.beats, columns, duration), kWaveHeight - kBeatTick, kWaveHeight,
               QPen(theme::kSubdivisionMarker, 1));
  }
  draw_ticks(painter, bars, kWaveHeight - kBarTick, kWaveHeight, QPen(theme::kBarMarker, 1));
  // Cuts may stand two columns apart, closer than the beats and bars, before they thin out.
  const int cut_stride = tick_stride(mean_column_spacing(marks.cuts, columns, duration), 2);
  draw_ticks(painter, tick_columns(marks.cuts, columns, duration, cut_stride), 0, kCutTick,
             QPen(theme::kCutTick, 1));

  if (marks.picking) {
    if (const auto x = time_column(*marks.picking, columns, duration)) {
      painter.setPen(QPen(theme::kBarMarker, 3, Qt::SolidLine, Qt::FlatCap));
      painter.drawLine(*x, 0, *x, kWaveHeight);
    }
  }

  // Each mood beside its boundary, as far as there is room before the next.
  QFont tag_font = theme::font(10, true);
  painter.setFont(tag_font);
  const QFontMetrics metrics(tag_font);
  // With the present constants this is row 54, so the labels end just above the bar ticks, which
  // start at row 68.
  const int top = kWaveHeight - kBarTick - kSectionTagHeight - 2;
  for (std::size_t i = 0; i < marks.sections.size(); ++i) {
    const auto x = time_column(marks.sections[i].start, columns, duration);
    if (!x || *x < 0 || *x >= n) continue;
    int right = n;
    if (i + 1 < marks.sections.size()) {
      // A label may reach as far as the next boundary, or the waveform's end for the last one;
      // this relies on the sections being in ascending order.
      right = time_column(marks.sections[i + 1].start, columns, duration).value_or(n);
    }
    // The 4 pixels are 2 before the box and 2 after it, and the 6 below are the box's own padding.
    // With boundaries at columns 100 and 160 the room is 56, the text gets at most 50, and the box
    // stays within columns 102 to 157.
    const int room = right - *x - 4;
    const QString text = metrics.elidedText(marks.sections[i].label, Qt::ElideRight, room - 6);
    // A label cut to less than three letters says nothing.
    if (text.size() < std::min<qsizetype>(4, marks.sections[i].label.size())) continue;
    const QRect box(*x + 2, top, metrics.horizontalAdvance(text) + 6, kSectionTagHeight);
    painter.fillRect(box, QColor(0, 0, 0, 170));
    painter.setPen(theme::kSectionMarker);
    painter.drawText(box, Qt::AlignCenter, text);
  }
}

}  // namespace

void paint_wave(QPainter& painter, const WaveView& view, const QRect& area) {
  painter.fillRect(area, theme::kWaveBackground);
  // Without peaks there is no time base, so handles, marks and time tags are skipped along with
  // the wave.
  if (view.peaks.empty()) {
    painter.setPen(theme::gray(50));
    draw_anchored_text(painter, 10, kWaveMiddle, WaveCanvas::kPlaceholder, false);
    return;
  }
  const int n = static_cast<int>(view.peaks.size());
  const auto [x_start, x_end] = view.handles;

  // Peaks: one vertical line per column, grey where already played.
  QVector<QLine> played;
  // Sorting the lines into two lists needs only one pen change and one draw call per colour.
  // Without a playhead every column counts as ahead, and so does the playhead's own column.
  QVector<QLine> ahead;
  for (int x = 0; x < n; ++x) {
    // The 4 pixels taken off leave a margin at the top and bottom: a peak of 1 reaches 38 pixels
    // each way from row 40, a peak of 0.5 reaches 19.
    const int half = static_cast<int>(view.peaks[x] * (kWaveHeight - 4) / 2);
    const QLine line(x, kWaveMiddle - half, x, kWaveMiddle + half);
    (view.playhead && x < *view.playhead ? played : ahead).push_back(line);
  }
  painter.setPen(QPen(theme::kWavePlayed, 1));
  painter.drawLines(played);
  painter.setPen(QPen(theme::kWavePeak, 1));
  painter.drawLines(ahead);

  // The marks go over the peaks but before the shading, so those outside the segment are darkened
  // as well.
  paint_marks(painter, view, n);

  if (view.playhead) {
    QPen dashed(Qt::white, 1);
    // Dash lengths count in pen widths, here 2 pixels on and 2 off.
    dashed.setDashPattern({2, 2});
    painter.setPen(dashed);
    painter.drawLine(*view.playhead, 0, *view.playhead, kWaveHeight);
  }

  // Outside the segment every other pixel is darkened.
  const QBrush shade(Qt::black, Qt::Dense4Pattern);
  if (x_start > 0) painter.fillRect(QRect(0, 0, x_start, kWaveHeight), shade);
  if (x_end < n) painter.fillRect(QRect(x_end, 0, n - x_end, kWaveHeight), shade);

  // The handles come after the shading, which would otherwise darken half of each 3-pixel line.
  painter.setPen(QPen(theme::kStartHandle, 3, Qt::SolidLine, Qt::FlatCap));
  painter.drawLine(x_start, 0, x_start, kWaveHeight);
  painter.setPen(QPen(theme::kEndHandle, 3, Qt::SolidLine, Qt::FlatCap));
  painter.drawLine(x_end, 0, x_end, kWaveHeight);

  // Time tags: dark text on the handle's colour, so that no peak runs
  // through the digits; placed so that they neither overlap nor leave the canvas.
  QFont tag_font = theme::mono_font(11);
  tag_font.setBold(true);
  painter.setFont(tag_font);
  const QFontMetrics metrics(tag_font);
  // The texts are measured in the font set on the painter just above; measuring in another would
  // make the boxes miss their digits.
  const std::array<QString, 2> texts{label_of(x_start, view), label_of(x_end, view)};
  const std::array<int, 2> widths{metrics.horizontalAdvance(texts[0]) + 2 * kTagPadding,
                                  metrics.horizontalAdvance(texts[1]) + 2 * kTagPadding};
  // The waveform can be wider than a narrow canvas, as it has a minimum width, so the smaller of
  // the two limits the tags.
  const auto places = place_time_tags(view.handles, widths, std::min(area.width(), n));
  const std::array<QColor, 2> colors{theme::kStartHandle, theme::kEndHandle};
  for (std::size_t i = 0; i < 2; ++i) {
    const QRect box(places[i].left, places[i].row * (kTagHeight + 2), widths[i], kTagHeight);
    painter.fillRect(box, colors[i]);
    // The values of WaveHandle, 0 for start and 1 for end, double as indexes into the texts,
    // places and colours, so their order must match.
    if (view.selected && static_cast<std::size_t>(*view.selected) == i) {
      painter.setPen(QPen(Qt::white, 1));
      // A one-pixel outline is drawn one pixel beyond the rectangle's right and bottom, so the box
      // is shrunk to keep it on the tag.
      painter.drawRect(box.adjusted(0, 0, -1, -1));
    }
    painter.setPen(Qt::black);
    painter.drawText(box, Qt::AlignCenter, texts[i]);
  }
}

WaveCanvas::WaveCanvas(QWidget* parent) : QWidget(parent) {
  setFixedHeight(kHeight);
  // Focus from the keyboard and from a click, for the keys that move a handle.
  setFocusPolicy(Qt::StrongFocus);
}

void WaveCanvas::show_view(WaveView view) {
  view_ = std::move(view);
  update();
}

void WaveCanvas::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setFont(font());
  if (hasFocus()) return paint_wave(painter, view_, rect());
  // The selection is cleared in a copy, so view_ still holds it when the focus returns.
  WaveView unfocused = view_;
  unfocused.selected.reset();
  paint_wave(painter, unfocused, rect());
}

void WaveCanvas::keyPressEvent(QKeyEvent* event) {
  const int step = event->modifiers() & Qt::ShiftModifier ? 10 : 1;
  switch (event->key()) {
    case Qt::Key_Left:
      emit nudged(-step);
      break;
    case Qt::Key_Right:
      emit nudged(step);
      break;
    case Qt::Key_Space:
      emit other_handle_requested();
      break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      emit confirmed();
      break;
    case Qt::Key_Escape:
      emit cancelled();
      break;
    default:
      // Other keys go to the base class, which leaves them unaccepted so that a parent widget can
      // handle them.
      return QWidget::keyPressEvent(event);
  }
}

// The outline of the selected tag depends on the focus, so gaining and losing it both ask for a
// repaint.
void WaveCanvas::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  update();
}

void WaveCanvas::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  update();
}

void WaveCanvas::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  // Rounding down instead of toward zero keeps -0.5 at column -1, outside the canvas, rather than
  // at column 0.
  emit pressed(static_cast<int>(std::floor(event->position().x())));
}

void WaveCanvas::mouseMoveEvent(QMouseEvent* event) {
  // A move event reports no single button, so the held buttons are tested. Qt keeps sending moves
  // to the pressed widget beyond its edges, so the column may be negative or past the last one;
  // drag_handle clamps it.
  if (!(event->buttons() & Qt::LeftButton)) return QWidget::mouseMoveEvent(event);
  emit dragged(static_cast<int>(std::floor(event->position().x())));
}

void WaveCanvas::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
  emit released();
}

void WaveCanvas::dragEnterEvent(QDragEnterEvent* event) {
  // Returning without accepting refuses the drag, so no drop event follows for it.
  if (!event->mimeData()->hasUrls() && !event->mimeData()->hasText()) return;
  event->acceptProposedAction();
}

void WaveCanvas::dropEvent(QDropEvent* event) {
  event->acceptProposedAction();
  emit dropped(payload_from_mime(*event->mimeData()));
}

}  // namespace kestrun
