#include "ui/wave_canvas.h"

#include <QFontMetrics>
#include <QPainter>

#include "ui/theme.h"

namespace kestrun {

WaveCanvas::WaveCanvas(QWidget* parent) : QWidget(parent) {
  setFixedHeight(kHeight);
  setFocusPolicy(Qt::NoFocus);
}

void WaveCanvas::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), theme::kWaveBackground);
  if (placeholder_.isEmpty()) return;
  painter.setPen(theme::gray(50));
  painter.setFont(font());
  // Anchored on its left edge at (10, 40): the text's middle sits on y = 40.
  const QFontMetrics metrics(font());
  const int baseline = 40 + (metrics.ascent() - metrics.descent()) / 2;
  painter.drawText(10, baseline, placeholder_);
}

}  // namespace kestrun
