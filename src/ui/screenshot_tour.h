#pragma once

// The developer screenshots: the program shows its window, takes pictures of
// it in a few states and ends. Started by the environment variables
// KESTRUN_SCREENSHOT (the first picture's path) and KESTRUN_SCREENSHOT_SONG
// (a song to load for the later ones).

#include <optional>
#include <string>

#include <QString>

class QApplication;

namespace kestrun {

class MainWindow;

struct ScreenshotPlan {
  QString path;                     // "<name>.png"; the others are "<name>-<what>.png"
  std::optional<std::string> song;  // without it only the first two pictures are taken
};

// The plan the environment asks for; none in normal use.
std::optional<ScreenshotPlan> screenshot_plan_from_env();

// Once the window has been painted, saves:
// - <name>.png, the window at its initial size, and <name>-body.png, its whole scrollable body;
// with a song:
// - <name>-song.png, the song loaded, the handles moved to a segment and the preview playing;
// - <name>-progress.png and <name>-stopped.png, a job mid-way and after Cancel;
// - <name>-grid.png and <name>-grid-canvas.png, the beat grid, the sections and
//   the cuts of a whole job on the segment, and <name>-grid-doubled.png
//   the same after ×2;
// - <name>-dialog.png, the post-export dialog;
// - <name>-banner.png, the window with the update banner;
// then ends the event loop (status 1 when a picture could not be saved).
void run_screenshot_tour(QApplication& app, MainWindow& window, const ScreenshotPlan& plan);

}  // namespace kestrun
