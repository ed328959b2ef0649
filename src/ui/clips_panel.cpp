#include "ui/clips_panel.h"

#include <QVBoxLayout>

#include "ui/drop_zone.h"
#include "ui/widgets.h"

namespace kestrun {

ClipsPanel::ClipsPanel(bool accept_drops, QWidget* parent) : QWidget(parent) {
  drop_ = new DropArea("🎬 Drop video clips", "Drop files or folder", accept_drops, this);
  column(this)->addWidget(drop_);
}

void ClipsPanel::set_clips(std::vector<std::string> files, const std::string& status) {
  files_ = std::move(files);
  drop_->set_status(qstr(status));
}

}  // namespace kestrun
