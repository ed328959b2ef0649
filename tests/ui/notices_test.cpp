// What opens without a command of the user, offscreen: the post-export
// dialog with its folder button on every system, and the update banner with
// the check that feeds it.

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include <gtest/gtest.h>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWindow>

#include "export/fake_system.h"
#include "media/real_system.h"
#include "qt_test_support.h"
#include "support/test_support.h"
#include "telemetry_capture.h"
#include "ui/log_pane.h"
#include "ui/main_window.h"
#include "ui/post_export_dialog.h"
#include "ui/theme.h"
#include "ui/update_banner.h"

namespace kestrun {
namespace {

// QString converts to UTF-8 here, so the emoji and accented letters in the expected literals
// compare byte for byte and print readably when a check fails.
std::string plain_text(const QString& text) { return text.toStdString(); }

// An update check that answers when the test says so, on a thread of its own.
class ScriptedChecker {
 public:
  // Counts every invocation, also those that give no answer. It goes up before first_call is
  // written, so read first_call only after something later, such as the banner, has appeared.
  std::atomic<int> calls{0};
  std::chrono::steady_clock::time_point first_call;
  // Set this before the check runs. While it is empty the check is still counted and still returns
  // true, but on_newer is never called.
  std::optional<telemetry::UpdateNotice> answer;

  // The returned function holds a bare pointer to this object, so the checker must stay at its
  // address and outlive whatever holds the function.
  UpdateChecker bind() {
    return [this](std::function<void(const telemetry::UpdateNotice&)> on_newer) {
      if (calls++ == 0) first_call = std::chrono::steady_clock::now();
      if (answer) {
        // The notice is copied into the thread, so a later change to answer cannot race with it.
        // The callback runs off the thread that built the window, which makes the window's own
        // handover to the GUI thread part of what is tested.
        threads_.emplace_back([on_newer = std::move(on_newer), notice = *answer] { on_newer(notice); });
      }
      return true;
    };
  }

  ~ScriptedChecker() {
    // Destroying a std::thread that is still joinable ends the program, so each one is joined
    // before the vector goes.
    for (auto& thread : threads_) thread.join();
  }

 private:
  std::vector<std::thread> threads_;
};

// Each test starts with options filled with fakes and no window. A test adjusts options_ first and
// then calls window(), because changes made after that call are not what the window was built
// with.
class NoticesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    options_.reporter = std::make_shared<test::RecordingReporter>();
    options_.dialogs = dialogs_.bind();
    options_.update_check = checker_.bind();
    options_.open_url = [this](const std::string& url) { opened_.push_back(url); };
  }

  // Builds the window on first use and returns the same one afterwards. To get a window with other
  // options, reset window_ and call this again.
  MainWindow& window() {
    if (!window_) {
      // Taken before the constructor runs, so the time spent building can only lengthen the
      // measured delay. A timer started in the constructor can therefore never look shorter than
      // it is.
      built_ = std::chrono::steady_clock::now();
      window_ = std::make_unique<MainWindow>(options_);
    }
    return *window_;
  }

  // Goes through window(), so calling it with no window open builds one.
  std::string log_text() { return plain_text(window().log_pane().text()); }

  // Members are destroyed in reverse order: window_ goes first, while the checker, the dialogs and
  // the list of opened addresses that its options refer to still exist.
  ScriptedChecker checker_;
  test::FakeDialogs dialogs_;
  std::vector<std::string> opened_;
  WindowOptions options_;
  std::chrono::steady_clock::time_point built_;
  std::unique_ptr<MainWindow> window_;
};

// Matches the whole text, so looking for "1" does not find a label that merely contains that
// digit. A miss records a failure but does not stop the test, so callers must check for null
// before using the result.
QLabel* label_with(QWidget& parent, const std::string& text) {
  for (auto* label : parent.findChildren<QLabel*>()) {
    if (plain_text(label->text()) == text) return label;
  }
  ADD_FAILURE() << "no label " << text;
  return nullptr;
}

// ---- Post-export dialog --------------------------------------------------------

TEST_F(NoticesTest, TheDialogNamesTheFileAndListsTheImportSteps) {
  test::FakeSystem system;
  options_.job_services.system = system.access();
  auto& w = window();
  w.show();
  PostExportDialog* dialog = w.show_post_export_dialog("/media/wedding/kestrun_party.otio");
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_FALSE(dialog->isModal());
  // A normal window of the application: above the main window only.
  EXPECT_FALSE(dialog->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(dialog->isWindow());
  EXPECT_EQ(dialog->parentWidget(), &w);
  // A widget has no window handle until its native window exists, so both windows have to be shown
  // before their handles can be compared.
  ASSERT_NE(dialog->windowHandle(), nullptr);
  EXPECT_EQ(dialog->windowHandle()->transientParent(), w.windowHandle());
  EXPECT_EQ(plain_text(dialog->windowTitle()), "✨ Kestrun — Importa in DaVinci Resolve");
  EXPECT_EQ(dialog->width(), 560);
  // As tall as its content: the buttons end near its bottom edge.
  const QPushButton* ok_button = dialog->ok_button();
  EXPECT_LE(dialog->height(), 520);
  // Maps the button's lower edge into dialog coordinates and measures what is left below it. In a
  // dialog 500 high with that edge at 480, 20 remain, which is within the 30 allowed.
  EXPECT_LE(dialog->height() - ok_button->mapTo(dialog, QPoint(0, ok_button->height())).y(), 30);
  EXPECT_EQ(dialog->otio_path(), "/media/wedding/kestrun_party.otio");

  auto* heading = dialog->findChild<QLabel*>("postExportHeading");
  ASSERT_NE(heading, nullptr);
  EXPECT_EQ(plain_text(heading->text()), "✨ Timeline generata con successo!");
  EXPECT_EQ(heading->font().pixelSize(), 20);
  EXPECT_TRUE(heading->font().bold());
  auto* file = dialog->findChild<QLabel*>("postExportFile");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(plain_text(file->text()), "kestrun_party.otio") << "the name without its folders";
  EXPECT_EQ(file->font().pixelSize(), 11);
  // An empty QPoint is the widget's top left corner. Mapping it to the dialog makes positions
  // comparable even when the labels have different parents.
  EXPECT_LT(heading->mapTo(dialog, QPoint()).y(), file->mapTo(dialog, QPoint()).y());

  // Each row is number, title and hint. The third hint is the wording TheFolderButtonPerSystem
  // expects for Linux, so this test relies on the platform a FakeSystem has when none is set.
  const std::array<std::array<const char*, 3>, 5> steps = {{
      {"1", "Apri DaVinci Resolve", "Se non è già aperto"},
      {"2", "File → Import → Timeline...", "Dal menù in alto"},
      {"3", "Seleziona il file .otio", "Nella cartella aperta nel file manager"},
      {"4", "Conferma l'import", "Resolve carica clip + audio + marker"},
      {"5", "Verifica la timeline",
       "Cut a tempo, marker gialli (battute), rossi (suddivisioni) e verdi (sezioni)"},
  }};
  // Starts at the file name, so the first step must lie below it. Each pass then moves the mark
  // down to its own number, which proves the order of the steps on screen.
  int previous_y = file->mapTo(dialog, QPoint()).y();
  for (const auto& [number, title, hint] : steps) {
    SCOPED_TRACE(title);
    QLabel* number_label = label_with(*dialog, number);
    QLabel* title_label = label_with(*dialog, title);
    QLabel* hint_label = label_with(*dialog, hint);
    // Stops the test here when a label was not found, since the checks below dereference all
    // three.
    ASSERT_TRUE(number_label && title_label && hint_label);
    EXPECT_EQ(number_label->font().pixelSize(), 22);
    EXPECT_TRUE(number_label->font().bold());
    EXPECT_NE(number_label->styleSheet().indexOf("#7c6ff7"), -1);
    EXPECT_EQ(number_label->width(), 30);
    EXPECT_EQ(title_label->font().pixelSize(), 14);
    EXPECT_TRUE(title_label->font().bold());
    EXPECT_EQ(hint_label->font().pixelSize(), 11);
    EXPECT_NE(hint_label->styleSheet().indexOf(theme::css(theme::gray(60))), -1);
    const QPoint number_at = number_label->mapTo(dialog, QPoint());
    const QPoint title_at = title_label->mapTo(dialog, QPoint());
    EXPECT_GT(number_at.y(), previous_y);
    // With the number at x 30, as checked next, the title starts at 30 + 30 + 8 = 68.
    EXPECT_EQ(title_at.x(), number_at.x() + 30 + 8) << "8 right of the 30-wide number";
    EXPECT_EQ(number_at.x(), 30);
    EXPECT_GT(hint_label->mapTo(dialog, QPoint()).y(), title_at.y());
    previous_y = number_at.y();
  }

  // Two buttons side by side sharing the width, 36 high, 4 apart, below the steps.
  QPushButton* folder = dialog->folder_button();
  QPushButton* ok = dialog->ok_button();
  EXPECT_EQ(plain_text(ok->text()), "✓ OK");
  EXPECT_NE(ok->styleSheet().indexOf("#22aa44"), -1);
  EXPECT_NE(ok->styleSheet().indexOf("#1a8833"), -1);
  EXPECT_EQ(folder->height(), 36);
  EXPECT_EQ(ok->height(), 36);
  EXPECT_EQ(folder->width(), ok->width());
  EXPECT_EQ(ok->x() - (folder->x() + folder->width()), 4);
  EXPECT_EQ(folder->mapTo(dialog, QPoint()).x(), 30);
  // previous_y now holds the position of the fifth step, so the buttons are below the whole list.
  EXPECT_GT(folder->mapTo(dialog, QPoint()).y(), previous_y);

  // One dialog at a time: a new export replaces the open one.
  QPointer<PostExportDialog> first(dialog);
  EXPECT_EQ(w.post_export_dialog(), dialog);
  PostExportDialog* second = w.show_post_export_dialog("/media/other/kestrun_b.otio");
  EXPECT_NE(second, dialog);
  EXPECT_EQ(w.post_export_dialog(), second);
  EXPECT_TRUE(second->isVisible());
  // deleteLater only posts an event, and plain event processing may leave it waiting for an outer
  // loop. Sending DeferredDelete events by hand, with null meaning every receiver, completes the
  // deletion. The QPointer then turns null, whereas the raw dialog pointer dangles.
  EXPECT_TRUE(test::pump_until([&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return first.isNull();
  })) << "the earlier dialog is gone";
  EXPECT_EQ(w.findChildren<PostExportDialog*>().size(), 1);
  second->ok_button()->click();
  EXPECT_FALSE(second->isVisible());
  // The click hides the dialog at once but its deletion comes later, so the window's pointer to it
  // is awaited rather than checked directly.
  EXPECT_TRUE(test::pump_until([&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return w.post_export_dialog() == nullptr;
  }));
  EXPECT_TRUE(w.isEnabled()) << "not modal: the main window stays usable";
}

TEST_F(NoticesTest, TheFolderButtonPerSystem) {
  // One row per platform, with the exact command line expected. macOS and Windows receive the file
  // itself so that it can be selected, and Windows needs its slashes turned into backslashes.
  // Linux receives only the parent folder, because xdg-open given a file would open that file.
  const struct {
    const char* name;
    Platform platform;
    const char* path;
    const char* label;
    const char* hint;  // step 3 names the system's own file manager
    std::vector<std::string> command;
  } cases[] = {
      {"macOS selects the file in Finder",
       Platform::MacOS,
       "/Users/ana/Music/kestrun_a.otio",
       "📂 Apri cartella in Finder",
       "Già evidenziato nel Finder",
       {"open", "-R", "/Users/ana/Music/kestrun_a.otio"}},
      {"Windows selects the file in Explorer",
       Platform::Windows,
       "C:/Users/ana/Music/kestrun_a.otio",
       "📂 Apri cartella",
       "Già evidenziato in Esplora file",
       {"explorer.exe", "/select,", "C:\\Users\\ana\\Music\\kestrun_a.otio"}},
      {"elsewhere the folder opens",
       Platform::Linux,
       "/home/ana/Music/kestrun_a.otio",
       "📂 Apri cartella",
       "Nella cartella aperta nel file manager",
       {"xdg-open", "/home/ana/Music"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::FakeSystem system;
    system.platform = c.platform;
    options_.job_services.system = system.access();
    // window() builds only when there is none, so the previous window must go before one with this
    // platform can be made.
    window_.reset();
    auto& w = window();
    PostExportDialog* dialog = w.show_post_export_dialog(c.path);
    EXPECT_EQ(plain_text(dialog->folder_button()->text()), c.label);
    EXPECT_NE(label_with(*dialog, c.hint), nullptr);
    // Skips the name that belongs to this platform's own hint and looks for the other two in every
    // label. For Linux, "file manager" is skipped while "Finder" and "Esplora file" must not
    // occur. Button texts are not searched.
    for (const auto* other : {"Finder", "Esplora file", "file manager"}) {
      if (std::string(c.hint).find(other) != std::string::npos) continue;
      for (auto* label : dialog->findChildren<QLabel*>()) {
        EXPECT_EQ(plain_text(label->text()).find(other), std::string::npos)
            << "names another system's " << other;
      }
    }
    dialog->folder_button()->click();
    // The fake is new in each pass, so one entry means one process per click. The assertion also
    // guards the index below.
    ASSERT_EQ(system.started.size(), 1U);
    EXPECT_EQ(system.started[0], c.command);
    EXPECT_TRUE(dialog->isVisible()) << "the dialog stays open";
  }
}

TEST_F(NoticesTest, AFolderThatCannotBeShownIsLoggedAndTheDialogStays) {
  test::FakeSystem system;
  system.platform = Platform::MacOS;
  // Makes starting "open", the macOS command, fail, which leads into the error path.
  system.unstartable = {"open"};
  options_.job_services.system = system.access();
  auto& w = window();
  PostExportDialog* dialog = w.show_post_export_dialog("/Users/ana/kestrun_a.otio");
  dialog->folder_button()->click();
  ASSERT_TRUE(test::pump_until([&] { return log_text().find("Open folder failed") != std::string::npos; }));
  // The leading newline shows that the message starts a line of its own, and matching at the end
  // shows that nothing was logged after it.
  EXPECT_TRUE(log_text().ends_with("\n(non-blocking) Open folder failed: cannot start \"open\"\n"))
      << log_text();
  EXPECT_TRUE(dialog->isVisible());
}

// This system's own branch, through the real process start: a stand-in
// xdg-open early on the search path records what it was given.
TEST_F(NoticesTest, OnLinuxTheRealFolderButtonStartsXdgOpenWithTheFolder) {
  test::TempDir dir;
  const std::string bin = dir.file("bin");
  std::filesystem::create_directories(bin);
  const std::string record = dir.file("xdg-open.args");
  {
    // The inner block closes the stream before the script is used. Otherwise its text might still
    // be buffered, and Linux refuses to execute a file that is open for writing.
    std::ofstream script(bin + "/xdg-open");
    // Writes one argument per line to a .part file and then renames it. The record therefore
    // appears under its final name only when complete, and waiting for it to exist is enough.
    script << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << record << ".part'\nmv '" << record << ".part' '"
           << record << "'\n";
  }
  std::filesystem::permissions(bin + "/xdg-open", std::filesystem::perms::owner_all);
  // Copied into a string because setenv may invalidate the pointer getenv returned, and the value
  // is needed again to restore the path.
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (bin + ":" + old_path).c_str(), 1);

  options_.job_services.system = real_system();
  auto& w = window();
  // The space in the folder name is deliberate input: if the path were split into two arguments,
  // the first recorded line would end in "out" instead of "out folder".
  const std::string otio = dir.file("out folder/kestrun_song.otio");
  PostExportDialog* dialog = w.show_post_export_dialog(otio);
  EXPECT_EQ(plain_text(dialog->folder_button()->text()), "📂 Apri cartella");
  dialog->folder_button()->click();
  // The result is kept rather than asserted at once. A failing ASSERT leaves the test immediately,
  // and the changed PATH would then stay in place for later tests.
  const bool ran =
      test::pump_until([&] { return std::filesystem::exists(record); }, std::chrono::seconds(20));
  ::setenv("PATH", old_path.c_str(), 1);
  ASSERT_TRUE(ran);
  std::ifstream in(record);
  std::string argument;
  std::getline(in, argument);
  EXPECT_EQ(argument, dir.file("out folder"));
  EXPECT_EQ(log_text().find("Open folder failed"), std::string::npos);
}

// ---- Update banner -------------------------------------------------------------

TEST_F(NoticesTest, TheCheckRunsOnce1500MsAfterTheWindowIsBuiltAndTheBannerShowsOnTop) {
  // Must be set before the window is built, since the check reads it when it fires.
  checker_.answer = telemetry::UpdateNotice{"1.0.38", "https://kestrun.example/get"};
  auto& w = window();
  w.show();
  EXPECT_EQ(checker_.calls, 0);
  EXPECT_EQ(w.update_banner(), nullptr);
  // The limit is well above the 1.5 second delay, so a slow machine does not fail here. The lower
  // bound is checked separately below.
  ASSERT_TRUE(test::pump_until([&] { return w.update_banner() != nullptr; }, std::chrono::seconds(10)));
  EXPECT_GE(checker_.first_call - built_, std::chrono::milliseconds(1500));
  EXPECT_EQ(checker_.calls, 1);

  UpdateBanner* banner = w.update_banner();
  EXPECT_TRUE(banner->isVisible()) << "laid out at once";
  EXPECT_EQ(plain_text(banner->text_label()->text()),
            "🔔  Nuova versione disponibile (1.0.38) — clicca per scaricare l'aggiornamento gratuito");
  EXPECT_EQ(banner->text_label()->font().pixelSize(), 13);
  EXPECT_TRUE(banner->text_label()->font().bold());
  EXPECT_EQ(banner->text_label()->cursor().shape(), Qt::PointingHandCursor);
  EXPECT_NE(banner->styleSheet().indexOf("#1f6f3f"), -1);
  EXPECT_EQ(plain_text(banner->close_button()->text()), "✕");
  EXPECT_EQ(banner->close_button()->size(), QSize(28, 24));
  EXPECT_NE(banner->close_button()->styleSheet().indexOf("#155030"), -1);
  // The topmost element, full width, the header right below it.
  EXPECT_EQ(qobject_cast<QVBoxLayout*>(w.layout())->indexOf(banner), 0);
  EXPECT_EQ(banner->y(), 0);
  EXPECT_EQ(banner->width(), w.width());
  EXPECT_EQ(w.header()->y(), banner->height());

  // Further answers change nothing: one banner per run.
  w.show_update_banner("2.0", "https://kestrun.example/two");
  // The second notice carries a different version and address, so the same pointer together with
  // the old "(1.0.38)" text shows that it was dropped, not merged in.
  EXPECT_EQ(w.update_banner(), banner);
  EXPECT_EQ(w.findChildren<UpdateBanner*>().size(), 1);
  EXPECT_NE(plain_text(banner->text_label()->text()).find("(1.0.38)"), std::string::npos);
}

TEST_F(NoticesTest, AClickOpensTheAddressAndTheCloseButtonHidesTheBannerForTheRun) {
  auto& w = window();
  w.show();
  w.show_update_banner("1.0.38", "https://kestrun.example/get");
  UpdateBanner* banner = w.update_banner();
  ASSERT_NE(banner, nullptr);

  // Delivers only a mouse press, with no release, so the banner has to react to the press.
  // sendEvent is synchronous and does not take ownership, which is why the event can live on the
  // stack.
  const auto click = [](QWidget* target, Qt::MouseButton button) {
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), target->mapToGlobal(QPointF(5, 5)), button,
                      button, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &press);
  };
  click(banner->text_label(), Qt::LeftButton);
  click(banner, Qt::LeftButton);
  click(banner, Qt::RightButton);
  // Two of the three presses count: the left ones on the label and on the banner. The right one
  // adds nothing, and exactly two entries also show that a press on the label is not handled
  // twice.
  EXPECT_EQ(opened_,
            (std::vector<std::string>{"https://kestrun.example/get", "https://kestrun.example/get"}));

  banner->close_button()->click();
  test::pump_events();
  EXPECT_FALSE(banner->isVisible());
  EXPECT_EQ(opened_.size(), 2U) << "closing opens nothing";
  EXPECT_EQ(w.update_banner(), banner) << "kept, so that it never comes back";
  // Repeats the same notice after closing. The hidden banner still occupies the single place for
  // this run, so it is neither replaced nor shown again.
  w.show_update_banner("1.0.38", "https://kestrun.example/get");
  test::pump_events();
  EXPECT_FALSE(banner->isVisible());
  EXPECT_EQ(w.header()->y(), 0) << "the header moves back to the top";

  // A browser that cannot be opened is ignored.
  options_.open_url = [](const std::string&) { throw std::runtime_error("no browser"); };
  window_.reset();
  auto& other = window();
  other.show();
  other.show_update_banner("1.0.38", "https://kestrun.example/get");
  // Called directly instead of through a click, because exceptions must not travel through Qt's
  // event delivery. This way one that escapes would reach the check.
  EXPECT_NO_THROW(other.update_banner()->open_download_page());
  EXPECT_TRUE(other.update_banner()->isVisible());
}

// An answer without an address, and no download page set: the banner names
// the version but promises no click, and a click opens nothing.
TEST_F(NoticesTest, WithoutAnAddressTheBannerOffersNoLink) {
  struct Case {
    std::string url;
    std::string text;
    bool link;
  };
  const std::vector<Case> cases = {
      {"", "🔔  Nuova versione disponibile (1.0.38)", false},
      {"https://kestrun.example/get",
       "🔔  Nuova versione disponibile (1.0.38) — clicca per scaricare l'aggiornamento gratuito", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // The list belongs to the fixture and is shared by both cases, so it is emptied for the count
    // below to cover this case alone.
    opened_.clear();
    window_.reset();
    auto& w = window();
    w.show();
    w.show_update_banner("1.0.38", c.url);
    UpdateBanner* banner = w.update_banner();
    ASSERT_NE(banner, nullptr);
    EXPECT_EQ(banner->has_link(), c.link);
    EXPECT_EQ(plain_text(banner->text_label()->text()), c.text);
    // Compares two truth values, so the hand cursor must be there with a link and must be absent
    // without one.
    EXPECT_EQ(banner->text_label()->cursor().shape() == Qt::PointingHandCursor, c.link);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), banner->mapToGlobal(QPointF(5, 5)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(banner, &press);
    EXPECT_EQ(opened_.size(), c.link ? 1U : 0U);
  }
}

TEST_F(NoticesTest, NoAnswerNoBanner) {
  auto& w = window();
  // The window is never shown in this test, so the check depends on the window being built, not on
  // its being visible.
  ASSERT_TRUE(test::pump_until([&] { return checker_.calls == 1; }, std::chrono::seconds(10)));
  // The condition is never true, so this simply keeps events running for a second. A banner or log
  // line that came late would have time to appear, and the false result is ignored on purpose.
  test::pump_until([] { return false; }, std::chrono::seconds(1));
  EXPECT_EQ(w.update_banner(), nullptr);
  EXPECT_EQ(log_text(), std::string(MainWindow::kFirstLogLine) + "\n") << "nothing is logged";
}

// The telemetry client's own check, answered in-process: an answer without an
// address falls back to the download page, and "update_available" is reported.
TEST_F(NoticesTest, TheTelemetryCheckFallsBackToTheDownloadPage) {
  test::TelemetryCapture service(R"({"version": "1.0.40", "url": ""})");
  // Replaces the scripted checker from SetUp, so checker_ plays no part in this test.
  options_.update_check = telemetry_update_checker();
  auto& w = window();
  ASSERT_TRUE(test::pump_until([&] { return w.update_banner() != nullptr; }, std::chrono::seconds(15)));
  EXPECT_EQ(w.update_banner()->url(), test::TelemetryCapture::kDownloadPage);
  EXPECT_NE(plain_text(w.update_banner()->text_label()->text()).find("(1.0.40)"), std::string::npos);
  EXPECT_EQ(service.latest_version_queries(), 1);
  const auto events = service.events_named("update_available");
  // Stops before the index below if the event is missing, and rejects a second report of the same
  // update.
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0]["meta"],
            nlohmann::ordered_json({{"latest", "1.0.40"}, {"current", std::string(kAppVersion)}}));
}

TEST_F(NoticesTest, TheTelemetryCheckWithoutANewerVersionOrWithoutAServiceShowsNothing) {
  {
    test::TelemetryCapture service(R"({"version": "1.0.37-test", "url": "https://x.example"})");
    options_.update_check = telemetry_update_checker();
    auto& w = window();
    // Waiting for the query first makes the absence of a banner meaningful: the check has really
    // asked, and the extra second leaves time for the answer to be handled.
    ASSERT_TRUE(
        test::pump_until([&] { return service.latest_version_queries() == 1; }, std::chrono::seconds(15)));
    test::pump_until([] { return false; }, std::chrono::seconds(1));
    EXPECT_EQ(w.update_banner(), nullptr);
    EXPECT_TRUE(service.events_named("update_available").empty());
  }
  // The default: no service origin, so no query at all and no banner.
  window_.reset();
  // options_ still holds the telemetry checker set in the block above, while the capture ended
  // with that block. The new window therefore runs the real check with no service behind it.
  auto& w = window();
  // Two seconds is longer than the 1500 ms the window waits before checking, so the check has come
  // due by the time the banner is looked for.
  test::pump_until([] { return false; }, std::chrono::seconds(2));
  EXPECT_EQ(w.update_banner(), nullptr);
}

}  // namespace
}  // namespace kestrun
