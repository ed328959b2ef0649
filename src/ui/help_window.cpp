/*
 * Assembles the dialog for one help topic from a heading, a text box and a Close button. The texts
 * are copied into the widgets, so the topic need not outlive the call. The widgets are children of
 * the dialog and go away with it. The caller still has to show the window.
 */
#include "ui/help_window.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/theme.h"

namespace kestrun {

namespace {

QLabel* heading(const HelpTopic& topic, QWidget* parent) {
  auto* label = new QLabel(QString::fromStdString(topic.title), parent);
  label->setObjectName("helpHeading");
  label->setFont(theme::font(15, true));
  label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  label->setContentsMargins(18, 16, 18, 6);
  return label;
}

QPlainTextEdit* body_box(const HelpTopic& topic, QWidget* parent) {
  auto* box = new QPlainTextEdit(parent);
  box->setObjectName("helpBody");
  box->setFont(theme::font(12));
  box->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  box->setWordWrapMode(QTextOption::WordWrap);
  // Plain text mode shows characters such as < and & literally instead of reading them as markup.
  box->setPlainText(QString::fromStdString(topic.body));
  box->setReadOnly(true);
  return box;
}

QPushButton* close_button(QDialog* window) {
  auto* button = new QPushButton("Close", window);
  button->setFixedWidth(90);
  QObject::connect(button, &QPushButton::clicked, window, &QDialog::close);
  return button;
}

}  // namespace

QDialog* make_help_window(const HelpTopic& topic, QWidget* parent) {
  auto* window = new QDialog(parent);
  // Closing destroys the dialog, so the returned pointer must not be used after that.
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->setModal(false);
  window->setWindowTitle(QString::fromStdString(topic.title));
  window->resize(520, 420);

  auto* layout = new QVBoxLayout(window);
  layout->setContentsMargins(0, 0, 0, 14);
  layout->setSpacing(0);
  layout->addWidget(heading(topic, window));
  auto* box_row = new QVBoxLayout;
  box_row->setContentsMargins(18, 0, 18, 10);
  box_row->addWidget(body_box(topic, window));
  // The stretch factor gives extra height to the text box, while the heading and button keep
  // theirs.
  layout->addLayout(box_row, 1);
  layout->addWidget(close_button(window), 0, Qt::AlignHCenter);
  return window;
}

}  // namespace kestrun
