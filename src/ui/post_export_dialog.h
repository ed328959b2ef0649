#pragma once

// The dialog that opens after every successful export: the timeline file's
// name, the five steps of importing it into DaVinci Resolve, and a button
// that shows the file's folder in the system's file manager.

#include <array>
#include <string>
#include <string_view>

#include <QDialog>

#include "app/core/system_access.h"
#include "app/core/types.h"

class QPushButton;

namespace kestrun {

struct ImportStep {
  std::string_view number;
  std::string_view title;
  std::string_view hint;
};

// What the dialog says about the system's file manager, per system.
struct FileManagerWords {
  Platform platform;
  // Where the written file waits after the hand-off (the hint of step 3).
  std::string_view where_the_file_is;
};

inline constexpr std::array<FileManagerWords, 3> FILE_MANAGER_WORDS = {{
    {Platform::MacOS, "Già evidenziato nel Finder"},
    {Platform::Windows, "Già evidenziato in Esplora file"},
    // xdg-open opens the folder; nothing is selected in it.
    {Platform::Linux, "Nella cartella aperta nel file manager"},
}};

// The hint of step 3 for the system.
std::string_view file_location_hint(Platform platform);

// The five steps of importing the timeline, with the system's file manager
// named in step 3; step 5 names the markers' real colours (yellow bars, red
// subdivision points, green sections).
std::array<ImportStep, 5> import_steps(Platform platform);

inline constexpr std::string_view kPostExportTitle = "✨ Kestrun — Importa in DaVinci Resolve";
inline constexpr int kPostExportWidth = 560;  // pixels; the height is the content's
inline constexpr std::string_view kPostExportHeading = "✨ Timeline generata con successo!";
inline constexpr std::string_view kOkText = "✓ OK";

// "📂 Apri cartella in Finder" on macOS, "📂 Apri cartella" elsewhere.
std::string_view folder_button_text(Platform platform);

// A normal, non-modal window of the application, kept above its main window
// only (not above the file manager it opened, nor Resolve); it deletes
// itself when closed.
class PostExportDialog : public QDialog {
  Q_OBJECT

 public:
  // `system` starts the file manager; `log` takes the line of a failure.
  PostExportDialog(std::string otio_path, SystemAccess system, LogSink log, QWidget* parent);

  const std::string& otio_path() const { return otio_path_; }
  QPushButton* folder_button() const { return folder_button_; }
  QPushButton* ok_button() const { return ok_button_; }

  // Shows the file in the system's file manager (selected in Finder and
  // Explorer, its folder elsewhere) without waiting; the dialog stays open.
  // A program that cannot be started is reported in the log.
  void open_folder();

 private:
  std::string otio_path_;
  SystemAccess system_;
  LogSink log_;
  QPushButton* folder_button_ = nullptr;
  QPushButton* ok_button_ = nullptr;
};

}  // namespace kestrun
