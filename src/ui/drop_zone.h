#pragma once

// The bordered frame of a drop zone, the window base that accepts drops, and
// a drop zone as the window shows it.

#include <QColor>
#include <QFrame>
#include <QString>
#include <QWidget>

#include "ui/drop_rules.h"

class QLabel;
class QMimeData;
class QPushButton;

namespace kestrun {

// The paths of a drop: a URL list as local paths, otherwise the text payload.
DropPayload payload_from_mime(const QMimeData& mime);

// The main-window base: a top-level window with file drag-and-drop.
class DropWindow : public QWidget {
  Q_OBJECT

 public:
  explicit DropWindow(QWidget* parent = nullptr);

  // Whether the zones of this window can be registered as drop targets.
  bool dnd_available() const { return dnd_available_; }

 private:
  bool dnd_available_ = true;
};

// A bordered frame that takes dropped files once registered as a target; its
// border shows when a drag is over it.
class DropZone : public QFrame {
  Q_OBJECT

 public:
  explicit DropZone(QWidget* parent = nullptr);

  void register_drop_target() { setAcceptDrops(true); }
  void set_border(const QColor& color);
  QColor border() const { return border_; }

 signals:
  void dropped(const kestrun::DropPayload& payload);

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  QColor border_;
};

// A drop zone with its outer margins: a bold title and a Browse... button
// above a hint and a status line, "(empty)" until something is chosen.
class DropArea : public QWidget {
  Q_OBJECT

 public:
  // `accept_drops`: the zone is registered as a drop target; without it only
  // its Browse... button works.
  DropArea(const QString& title, const QString& hint, bool accept_drops, QWidget* parent);

  DropZone* zone() const { return zone_; }
  QLabel* status_label() const { return status_; }

  // Shows what was chosen on the status line.
  void set_status(const QString& text);

 signals:
  void dropped(const kestrun::DropPayload& payload);
  void browse_requested();

 private:
  DropZone* zone_ = nullptr;
  QPushButton* browse_ = nullptr;
  QLabel* status_ = nullptr;
};

}  // namespace kestrun
