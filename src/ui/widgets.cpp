/*
 * Puts together Qt labels, panels, buttons and layouts whose fonts and colours come from the
 * theme. Widgets are created with plain new and handed to a Qt parent, which then owns and deletes
 * them; with a null parent that duty stays with the caller. Layouts install themselves on the
 * widget passed in, so that widget should not have one yet.
 */
#include "ui/widgets.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/theme.h"

namespace kestrun {

QLabel* make_label(const QString& text, QWidget* parent, int pixel_size, bool bold,
                   std::optional<QColor> color) {
  auto* label = new QLabel(text, parent);
  label->setFont(theme::font(pixel_size, bold));
  if (color) set_label_color(label, *color);
  return label;
}

void set_label_color(QLabel* label, const QColor& color) {
  // Replaces the label's whole style sheet, so a rule set on it earlier is lost.
  label->setStyleSheet(QString("color: %1;").arg(theme::css(color)));
}

QWidget* padded(QWidget* inner, int horizontal, int top, int bottom) {
  // Reads inner's parent before the move below, so the box takes inner's place in the widget tree.
  auto* box = new QWidget(inner->parentWidget());
  auto* layout = column(box, {horizontal, top, horizontal, bottom});
  inner->setParent(box);
  layout->addWidget(inner);
  return box;
}

QVBoxLayout* column(QWidget* widget, QMargins margins) {
  auto* layout = new QVBoxLayout(widget);
  layout->setContentsMargins(margins);
  layout->setSpacing(0);
  return layout;
}

QHBoxLayout* row_layout(QWidget* widget, int left, int top, int right, int bottom) {
  auto* layout = new QHBoxLayout(widget);
  layout->setContentsMargins(left, top, right, bottom);
  layout->setSpacing(0);
  return layout;
}

QFrame* make_panel(QWidget* parent) {
  auto* panel = new QFrame(parent);
  panel->setObjectName("panel");
  // QLabel derives from QFrame, so without the #panel name this background would also paint labels
  // inside the panel.
  panel->setStyleSheet(
      QString("QFrame#panel { background-color: %1; border-radius: 6px; }").arg(theme::css(theme::kPanel)));
  return panel;
}

QPushButton* make_help_button(QWidget* parent, const std::string& key) {
  auto* button = new QPushButton("?", parent);
  button->setObjectName("help");
  button->setProperty("help_topic", qstr(key));
  button->setFixedSize(22, 22);
  button->setFont(theme::font(12, true));
  button->setStyleSheet(QString("QPushButton#help { background-color: %1; color: white; border: none;"
                                " border-radius: 4px; }"
                                "QPushButton#help:hover { background-color: %2; }")
                            .arg(theme::css(theme::gray(30)), theme::css(theme::gray(40))));
  return button;
}

}  // namespace kestrun
