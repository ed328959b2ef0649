#pragma once

// The window that shows one help topic.

#include <QDialog>

#include "ui/help_topics.h"

namespace kestrun {

// A new, non-modal window in front of `parent` with the topic's title as
// heading and its body in a read-only, word-wrapping text box. It deletes
// itself when closed.
QDialog* make_help_window(const HelpTopic& topic, QWidget* parent);

}  // namespace kestrun
