#pragma once

// The log pane at the bottom of the window: a read-only text box that shows
// every line written to it and keeps the last one in view.

#include <string>

#include <QString>
#include <QWidget>

class QPlainTextEdit;

namespace kestrun {

class LogPane : public QWidget {
  Q_OBJECT

 public:
  explicit LogPane(QWidget* parent);

  // Appends the line and scrolls to the end. On the window's thread only.
  void append(const std::string& line);

  // Every line so far, each followed by a line break.
  QString text() const;
  QPlainTextEdit* text_box() const { return text_; }

 private:
  QPlainTextEdit* text_ = nullptr;
};

}  // namespace kestrun
