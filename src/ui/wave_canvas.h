#pragma once

// The drawing area of the waveform. Until a song's overview is drawn it shows
// a hint on a dark background.

#include <QString>
#include <QWidget>

namespace kestrun {

class WaveCanvas : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kHeight = 80;
  static inline const QString kPlaceholder = QStringLiteral("Drop audio to see waveform");

  explicit WaveCanvas(QWidget* parent = nullptr);

  const QString& placeholder() const { return placeholder_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString placeholder_ = kPlaceholder;
};

}  // namespace kestrun
