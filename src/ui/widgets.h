#pragma once

// Small building blocks of the window's layout: themed labels and panels,
// plain containers with margins, and the "?" button beside a setting.

#include <optional>
#include <string>

#include <QColor>
#include <QMargins>
#include <QString>

class QFrame;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace kestrun {

inline QString qstr(const std::string& text) { return QString::fromStdString(text); }

// A label in the theme's font at `pixel_size`, in `color` when one is given.
QLabel* make_label(const QString& text, QWidget* parent, int pixel_size, bool bold = false,
                   std::optional<QColor> color = std::nullopt);

void set_label_color(QLabel* label, const QColor& color);

// `inner` inside a plain container with the given outer margins.
QWidget* padded(QWidget* inner, int horizontal, int top, int bottom);

// A vertical layout on `widget` with no spacing and the given margins.
QVBoxLayout* column(QWidget* widget, QMargins margins = {});

// A horizontal layout on `widget` with no spacing.
QHBoxLayout* row_layout(QWidget* widget, int left, int top, int right, int bottom);

// A themed panel: the settings groups sit on a slightly lighter background.
QFrame* make_panel(QWidget* parent);

// The "?" button that stands beside a control and opens the help topic `key`;
// the key is also its "help_topic" property.
QPushButton* make_help_button(QWidget* parent, const std::string& key);

}  // namespace kestrun
