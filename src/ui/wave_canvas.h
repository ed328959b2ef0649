#pragma once

// The drawing area of the waveform: the song's peaks, the played part, the
// playhead, the shading outside the segment, the two handles and their time
// labels. Until a song's overview is loaded it shows a hint on a dark
// background. Presses, drags and releases of the left button are handed on
// as pixel columns, the keys that move a handle as steps; once registered,
// it takes dropped files like the music zone.

#include <optional>
#include <vector>

#include <QString>
#include <QWidget>

#include "ui/drop_rules.h"
#include "ui/wave_rules.h"

class QPainter;

namespace kestrun {

// A section boundary and the label drawn beside it.
struct SectionMark {
  double start = 0.0;  // seconds
  QString label;
};

// The song's time base over the peaks, in seconds from the song's start.
struct WaveMarks {
  std::vector<double> beats;
  std::vector<double> bars;
  std::vector<SectionMark> sections;
  std::vector<double> cuts;  // of the last job on this song
  // The beat the next bar start would be put on, while one is being picked.
  std::optional<double> picking;
};

// Everything one drawing shows.
struct WaveView {
  std::vector<double> peaks;  // one per column, in [0, 1]; empty: the hint
  HandleColumns handles{0, 100};
  double duration = 0.0;        // seconds
  std::optional<int> playhead;  // column
  // The handle the keyboard moves, marked while the canvas has the focus.
  std::optional<WaveHandle> selected;
  WaveMarks marks;
};

// Draws `view` from the top left corner: first the background, then the
// hint or the peaks, the bar lines, the section lines, the beat, bar and cut
// ticks, the section labels, the playhead, the shading, the handles and the
// time labels, each over the ones before. Ticks closer than kMinTickSpacing
// thin out: beats vanish, bars keep every second, fourth, ... one.
void paint_wave(QPainter& painter, const WaveView& view, const QRect& area);

class WaveCanvas : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kHeight = kWaveHeight;
  static inline const QString kPlaceholder = QStringLiteral("Drop audio to see waveform");

  explicit WaveCanvas(QWidget* parent = nullptr);

  const QString& placeholder() const { return placeholder_; }
  const WaveView& view() const { return view_; }
  // Replaces what the canvas shows and redraws it.
  void show_view(WaveView view);

 signals:
  void pressed(int x);
  void dragged(int x);
  void released();
  void dropped(const kestrun::DropPayload& payload);
  // Left and Right (ten times as far with Shift) move the selected handle
  // by this many columns; Space selects the other handle.
  void nudged(int columns);
  void other_handle_requested();
  // Enter and Escape.
  void confirmed();
  void cancelled();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  QString placeholder_ = kPlaceholder;
  WaveView view_;
};

}  // namespace kestrun
