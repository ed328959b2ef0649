#include "ui/wave_canvas.h"

#include <cmath>

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontMetrics>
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
  const QFontMetrics metrics(painter.font());
  const int baseline = y + (metrics.ascent() - metrics.descent()) / 2;
  const int left = right_edge ? x - metrics.horizontalAdvance(text) : x;
  painter.drawText(left, baseline, text);
}

QString label_of(int column, const WaveView& view) {
  return QString::fromStdString(time_label(column_time(column, view.peaks.size(), view.duration)));
}

}  // namespace

void paint_wave(QPainter& painter, const WaveView& view, const QRect& area) {
  painter.fillRect(area, theme::kWaveBackground);
  if (view.peaks.empty()) {
    painter.setPen(theme::gray(50));
    draw_anchored_text(painter, 10, kWaveMiddle, WaveCanvas::kPlaceholder, false);
    return;
  }
  const int n = static_cast<int>(view.peaks.size());
  const auto [x_start, x_end] = view.handles;

  // Peaks: one vertical line per column, grey where already played.
  QVector<QLine> played;
  QVector<QLine> ahead;
  for (int x = 0; x < n; ++x) {
    const int half = static_cast<int>(view.peaks[x] * (kWaveHeight - 4) / 2);
    const QLine line(x, kWaveMiddle - half, x, kWaveMiddle + half);
    (view.playhead && x < *view.playhead ? played : ahead).push_back(line);
  }
  painter.setPen(QPen(theme::kWavePlayed, 1));
  painter.drawLines(played);
  painter.setPen(QPen(theme::kWavePeak, 1));
  painter.drawLines(ahead);

  if (view.playhead) {
    QPen dashed(Qt::white, 1);
    dashed.setDashPattern({2, 2});
    painter.setPen(dashed);
    painter.drawLine(*view.playhead, 0, *view.playhead, kWaveHeight);
  }

  // Outside the segment every other pixel is darkened.
  const QBrush shade(Qt::black, Qt::Dense4Pattern);
  if (x_start > 0) painter.fillRect(QRect(0, 0, x_start, kWaveHeight), shade);
  if (x_end < n) painter.fillRect(QRect(x_end, 0, n - x_end, kWaveHeight), shade);

  painter.setPen(QPen(theme::kStartHandle, 3, Qt::SolidLine, Qt::FlatCap));
  painter.drawLine(x_start, 0, x_start, kWaveHeight);
  painter.setPen(QPen(theme::kEndHandle, 3, Qt::SolidLine, Qt::FlatCap));
  painter.drawLine(x_end, 0, x_end, kWaveHeight);

  painter.setFont(theme::mono_font(10));
  painter.setPen(theme::kStartHandle);
  draw_anchored_text(painter, x_start + 4, 8, label_of(x_start, view), false);
  painter.setPen(theme::kEndHandle);
  draw_anchored_text(painter, x_end - 4, 8, label_of(x_end, view), true);
}

WaveCanvas::WaveCanvas(QWidget* parent) : QWidget(parent) {
  setFixedHeight(kHeight);
  setFocusPolicy(Qt::NoFocus);
}

void WaveCanvas::show_view(WaveView view) {
  view_ = std::move(view);
  update();
}

void WaveCanvas::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setFont(font());
  paint_wave(painter, view_, rect());
}

void WaveCanvas::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  emit pressed(static_cast<int>(std::floor(event->position().x())));
}

void WaveCanvas::mouseMoveEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton)) return QWidget::mouseMoveEvent(event);
  emit dragged(static_cast<int>(std::floor(event->position().x())));
}

void WaveCanvas::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
  emit released();
}

void WaveCanvas::dragEnterEvent(QDragEnterEvent* event) {
  if (!event->mimeData()->hasUrls() && !event->mimeData()->hasText()) return;
  event->acceptProposedAction();
}

void WaveCanvas::dropEvent(QDropEvent* event) {
  event->acceptProposedAction();
  emit dropped(payload_from_mime(*event->mimeData()));
}

}  // namespace kestrun
