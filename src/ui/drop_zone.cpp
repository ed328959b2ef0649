/*
 * Builds the drop zones and turns Qt drag events into payloads for the drop rules. A drag that
 * enters a DropZone is accepted by its kind of data alone; the drop is then converted by
 * payload_from_mime and emitted as a signal, which DropArea passes on as its own. Whoever listens
 * to DropArea decides what the paths mean and writes the result back with set_status.
 */
#include "ui/drop_zone.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>

#include "ui/theme.h"
#include "ui/widgets.h"

namespace kestrun {

DropPayload payload_from_mime(const QMimeData& mime) {
  DropPayload payload;
  // URLs are asked for first, so the text counts only when there are none; with neither, the
  // payload stays empty.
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

DropWindow::DropWindow(QWidget* parent) : QWidget(parent) {}

DropZone::DropZone(QWidget* parent) : QFrame(parent) {
  // The style sheet in set_border selects by this name. A bare QFrame rule would also draw the
  // border around the labels inside, since QLabel is a QFrame.
  setObjectName("dropZone");
  set_border(theme::kDropIdle);
}

void DropZone::set_border(const QColor& color) {
  border_ = color;
  setStyleSheet(
      QString("QFrame#dropZone { border: 2px solid %1; border-radius: 6px; }").arg(theme::css(color)));
}

void DropZone::dragEnterEvent(QDragEnterEvent* event) {
  // Left unaccepted, the drag brings no drop event to this widget, so dropEvent can rely on URLs
  // or text being offered.
  if (!event->mimeData()->hasUrls() && !event->mimeData()->hasText()) return;
  event->acceptProposedAction();
  set_border(theme::kDropActive);
}

void DropZone::dragLeaveEvent(QDragLeaveEvent* event) {
  set_border(theme::kDropIdle);
  QFrame::dragLeaveEvent(event);
}

void DropZone::dropEvent(QDropEvent* event) {
  event->acceptProposedAction();
  emit dropped(payload_from_mime(*event->mimeData()));
}

DropArea::DropArea(const QString& title, const QString& hint, bool accept_drops, QWidget* parent)
    : QWidget(parent) {
  auto* outer = column(this, {0, 6, 0, 6});
  zone_ = new DropZone(this);
  zone_->setFixedHeight(100);
  auto* layout = column(zone_, {15, 6, 15, 6});

  auto* top = new QHBoxLayout;
  top->addWidget(make_label(title, zone_, 14, true));
  top->addStretch(1);
  browse_ = new QPushButton("Browse...", zone_);
  browse_->setFixedSize(80, 24);
  top->addWidget(browse_);
  layout->addLayout(top);
  layout->addWidget(make_label(hint, zone_, 11, false, theme::gray(60)));
  status_ = make_label("(empty)", zone_, 11, false, theme::gray(50));
  layout->addWidget(status_);
  outer->addWidget(zone_);

  if (accept_drops) {
    try {
      zone_->register_drop_target();
    } catch (...) {
      // This zone then takes no drops; its Browse... button still works.
    }
  }
  connect(zone_, &DropZone::dropped, this, &DropArea::dropped);
  connect(browse_, &QPushButton::clicked, this, &DropArea::browse_requested);
}

void DropArea::set_status(const QString& text) {
  status_->setText(text);
  // Lighter than the gray(50) of "(empty)", so a made choice stands out.
  set_label_color(status_, theme::gray(90));
}

}  // namespace kestrun
