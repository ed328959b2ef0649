/*
 * Builds a strip with a bold message beside a close button, and passes a stored address to an
 * injected opener when the strip is clicked. Whether that address is empty decides the wording,
 * the hand cursor and the effect of a click, so the three stay in agreement. Closing hides the
 * widget without destroying it.
 */
#include "ui/update_banner.h"

#include <fmt/format.h>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QUrl>

#include "ui/theme.h"

namespace kestrun {

std::string update_banner_text(const std::string& latest, bool has_link) {
  if (!has_link) return fmt::format("🔔  Nuova versione disponibile ({})", latest);
  return fmt::format("🔔  Nuova versione disponibile ({}) — clicca per scaricare l'aggiornamento gratuito",
                     latest);
}

UrlOpener system_url_opener() {
  return [](const std::string& url) { QDesktopServices::openUrl(QUrl(QString::fromStdString(url))); };
}

// `url` is moved into url_ before the body runs, so the body must ask has_link() and not look at
// the parameter.
UpdateBanner::UpdateBanner(const std::string& latest, std::string url, UrlOpener open_url, QWidget* parent)
    : QFrame(parent), url_(std::move(url)), open_url_(std::move(open_url)) {
  setObjectName("updateBanner");
  setAttribute(Qt::WA_StyledBackground);
  // The object name in the selector keeps the banner colour from spreading to the label and the
  // button.
  setStyleSheet(QString("QFrame#updateBanner { background-color: %1; border: none; border-radius: 0; }")
                    .arg(theme::css(theme::kBanner)));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  text_label_ = new QLabel(QString::fromStdString(update_banner_text(latest, has_link())), this);
  text_label_->setFont(theme::font(13, true));
  text_label_->setStyleSheet("color: white;");
  if (has_link()) text_label_->setCursor(Qt::PointingHandCursor);
  text_label_->setContentsMargins(14, 7, 14, 7);
  layout->addWidget(text_label_, 1);

  close_button_ = new QPushButton("✕", this);
  close_button_->setObjectName("bannerClose");
  close_button_->setFixedSize(28, 24);
  close_button_->setStyleSheet(
      QString("QPushButton#bannerClose { background-color: transparent; color: white; border: none; }"
              "QPushButton#bannerClose:hover { background-color: %1; }")
          .arg(theme::css(theme::kBannerCloseHover)));
  layout->addSpacing(8);
  layout->addWidget(close_button_);
  layout->addSpacing(8);
  connect(close_button_, &QPushButton::clicked, this, &QWidget::hide);
}

void UpdateBanner::open_download_page() {
  try {
    // Calling an empty std::function would throw, so a missing opener is skipped here like a
    // missing address.
    if (open_url_ && has_link()) open_url_(url_);
  } catch (...) {
    // The banner is a courtesy: a browser that cannot be opened is ignored.
  }
}

// The plain label does not take mouse presses, so they arrive here from its parent; the close
// button takes its own, so closing never opens the page.
void UpdateBanner::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QFrame::mousePressEvent(event);
  open_download_page();
}

}  // namespace kestrun
