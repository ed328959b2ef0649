#pragma once

// The strip at the top of the main window that announces a newer version; a
// click on it opens the download page, its close button hides it.

#include <functional>
#include <string>

#include <QFrame>

class QLabel;
class QPushButton;

namespace kestrun {

// "🔔  Nuova versione disponibile ({latest}) — clicca per scaricare
// l'aggiornamento gratuito"; without an address to open, only the first part
// ("🔔  Nuova versione disponibile ({latest})"), so that it promises no click.
std::string update_banner_text(const std::string& latest, bool has_link = true);

// Opens an address in the system's web browser; failures are the opener's.
using UrlOpener = std::function<void(const std::string& url)>;

// The system's default web browser.
UrlOpener system_url_opener();

class UpdateBanner : public QFrame {
  Q_OBJECT

 public:
  UpdateBanner(const std::string& latest, std::string url, UrlOpener open_url, QWidget* parent);

  const std::string& url() const { return url_; }
  // True when a click opens an address: the answer or the settings named one.
  bool has_link() const { return !url_.empty(); }
  QLabel* text_label() const { return text_label_; }
  QPushButton* close_button() const { return close_button_; }

  // Opens the address; a failure to open it is ignored. Without an address
  // nothing happens.
  void open_download_page();

 protected:
  // A left click on the strip or its text opens the address.
  void mousePressEvent(QMouseEvent* event) override;

 private:
  std::string url_;
  UrlOpener open_url_;
  QLabel* text_label_ = nullptr;
  QPushButton* close_button_ = nullptr;
};

}  // namespace kestrun
