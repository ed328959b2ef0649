#pragma once

// The clips of a run: the drop zone for video clips and what was chosen there.

#include <string>
#include <vector>

#include <QWidget>

namespace kestrun {

class DropArea;

class ClipsPanel : public QWidget {
  Q_OBJECT

 public:
  // `accept_drops`: the zone takes dropped files.
  ClipsPanel(bool accept_drops, QWidget* parent);

  // Drops and Browse... presses come from here.
  DropArea& drop_area() const { return *drop_; }

  // The chosen clips, full paths; empty until some are chosen.
  const std::vector<std::string>& files() const { return files_; }
  // Replaces the chosen clips; `status` says on the zone what they are.
  void set_clips(std::vector<std::string> files, const std::string& status);

 private:
  DropArea* drop_ = nullptr;
  std::vector<std::string> files_;
};

}  // namespace kestrun
