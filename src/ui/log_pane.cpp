/*
 * Wraps a read-only text box that grows by one line per append and scrolls along.
 */
#include "ui/log_pane.h"

#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "ui/theme.h"
#include "ui/widgets.h"

namespace kestrun {

LogPane::LogPane(QWidget* parent) : QWidget(parent) {
  auto* layout = column(this, {20, 5, 20, 15});
  text_ = new QPlainTextEdit(this);
  text_->setObjectName("log");
  text_->setFont(theme::mono_font(11));
  text_->setFixedHeight(140);
  text_->setReadOnly(true);
  layout->addWidget(text_);
}

void LogPane::append(const std::string& line) {
  // Text goes in at the cursor and replaces a selection, and a click in the box moves the cursor,
  // so it is put at the end first.
  text_->moveCursor(QTextCursor::End);
  text_->insertPlainText(qstr(line + "\n"));
  text_->moveCursor(QTextCursor::End);
  text_->ensureCursorVisible();
}

QString LogPane::text() const { return text_->toPlainText(); }

}  // namespace kestrun
