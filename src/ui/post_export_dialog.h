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

// The same on every system.
inline constexpr std::array<ImportStep, 5> IMPORT_STEPS = {{
    {"1", "Apri DaVinci Resolve", "Se non è già aperto"},
    {"2", "File → Import → Timeline...", "Dal menù in alto"},
    {"3", "Seleziona il file .otio", "Già evidenziato nel Finder"},
    {"4", "Conferma l'import", "Resolve carica clip + audio + marker"},
    {"5", "Verifica la timeline", "Cut a tempo, marker blu/giallo/rosso sui beat"},
}};

inline constexpr std::string_view kPostExportTitle = "✨ Kestrun — Importa in DaVinci Resolve";
inline constexpr std::string_view kPostExportHeading = "✨ Timeline generata con successo!";
inline constexpr std::string_view kOkText = "✓ OK";

// "📂 Apri cartella in Finder" on macOS, "📂 Apri cartella" elsewhere.
std::string_view folder_button_text(Platform platform);

// Non-modal and kept above other windows; it deletes itself when closed.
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
