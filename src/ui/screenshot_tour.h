#pragma once

// The developer screenshots: the program shows its window, is used as a new
// user would use it, takes pictures on the way and ends. Started by the
// environment variables KESTRUN_SCREENSHOT (the first picture's path),
// KESTRUN_SCREENSHOT_SONG (a song to choose) and KESTRUN_SCREENSHOT_CLIPS (a
// folder of clips to choose).

#include <optional>
#include <string>

#include <QString>

class QApplication;

namespace kestrun {

class MainWindow;
struct WindowOptions;

struct ScreenshotPlan {
  QString path;                      // "<name>.png"; the others are "<name>-<what>.png"
  std::optional<std::string> song;   // without it only the first two pictures are taken
  std::optional<std::string> clips;  // a folder; without it the job runs on the song alone
};

// The plan the environment asks for; none in normal use.
std::optional<ScreenshotPlan> screenshot_plan_from_env();

// The tour's window starts no desktop program for its exports: the hand-off
// to Resolve and the file manager are written to the diagnostic log, and
// answer as if they had worked.
void prepare_screenshot_options(WindowOptions& options);

// Once the window has been painted, saves:
// - <name>.png, the window at its initial size, and <name>-body.png, its whole scrollable body;
// with a song:
// - <name>-song.png, the song chosen, the handles moved to a segment and the preview playing;
// - <name>-clips.png, the folder of clips chosen and its list read;
// - <name>-scrolled.png, the page scrolled to its end with the wheel over the
//   settings (which must not change);
// - <name>-progress.png and <name>-stopped.png, a job mid-way and after Cancel;
// - <name>-done.png, a second job finished; <name>-grid.png, the page back at
//   its top, with the song's beat grid, its sections and the job's cuts on
//   the waveform, <name>-grid-canvas.png the waveform alone, and
//   <name>-grid-doubled.png the window after ×2;
// - <name>-dialog.png, the
//   post-export dialog that export opened, with <name>-screen.png, the whole screen;
// - <name>-banner.png, the window with the update banner;
// then ends the event loop (status 1 when a picture could not be saved or a
// step did not go as a user would expect).
void run_screenshot_tour(QApplication& app, MainWindow& window, const ScreenshotPlan& plan);

}  // namespace kestrun
