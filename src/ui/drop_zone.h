#pragma once

// The bordered frame of a drop zone and the window base that accepts drops.

#include <QColor>
#include <QFrame>
#include <QWidget>

#include "ui/drop_rules.h"

class QMimeData;

namespace kestrun {

// The paths of a drop: a URL list as local paths, otherwise the text payload.
DropPayload payload_from_mime(const QMimeData& mime);

// The main-window base: a top-level window with file drag-and-drop.
class DropWindow : public QWidget {
  Q_OBJECT

 public:
  explicit DropWindow(QWidget* parent = nullptr);

  // Whether the zones of this window can be registered as drop targets.
  bool dnd_available = false;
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

}  // namespace kestrun
