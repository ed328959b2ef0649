/*
 * Translates Qt drag and drop events into a DropPayload and shows a hovering drag by the border
 * colour. A drag is accepted on entry if it carries URLs or text, and the drop then emits dropped
 * for the owner to interpret.
 */
#include "ui/drop_zone.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

#include "ui/theme.h"

namespace kestrun {

DropPayload payload_from_mime(const QMimeData& mime) {
  DropPayload payload;
  if (mime.hasUrls()) {
    for (const QUrl& url : mime.urls()) {
      // A non-local address keeps its text, so the zone rules can ignore it.
      const QString path = url.isLocalFile() ? url.toLocalFile() : url.toString();
      payload.paths.push_back(path.toStdString());
    }
  } else if (mime.hasText()) {
    payload.text = mime.text().toStdString();
  }
  return payload;
}

DropWindow::DropWindow(QWidget* parent) : QWidget(parent) { dnd_available = true; }

DropZone::DropZone(QWidget* parent) : QFrame(parent) {
  setObjectName("dropZone");
  set_border(theme::kDropIdle);
}

void DropZone::set_border(const QColor& color) {
  border_ = color;
  // The #dropZone selector keeps the border off child widgets; a QLabel is a QFrame too.
  setStyleSheet(
      QString("QFrame#dropZone { border: 2px solid %1; border-radius: 6px; }").arg(theme::css(color)));
}

void DropZone::dragEnterEvent(QDragEnterEvent* event) {
  if (!event->mimeData()->hasUrls() && !event->mimeData()->hasText()) return;
  event->acceptProposedAction();
  set_border(theme::kDropActive);
}

void DropZone::dragLeaveEvent(QDragLeaveEvent* event) {
  set_border(theme::kDropIdle);
  QFrame::dragLeaveEvent(event);
}

// Qt sends no leave event after a drop, so the border stays active until the receiver of dropped
// resets it.
void DropZone::dropEvent(QDropEvent* event) {
  event->acceptProposedAction();
  emit dropped(payload_from_mime(*event->mimeData()));
}

}  // namespace kestrun
