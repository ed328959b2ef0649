// The main window, offscreen: defaults and bindings, drops and browsing,
// Generate, the log pane and the help buttons.

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include <cmath>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDragEnterEvent>
#include <QLabel>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QUrl>

#include "app/core/settings.h"
#include "app/telemetry/crash_hooks.h"
#include "app/telemetry/logging_handler.h"
#include "app/version.h"
#include "pipeline/generation_job.h"
#include "qt_test_support.h"
#include "support/test_support.h"
#include "telemetry_capture.h"
#include "ui/clips_panel.h"
#include "ui/help_topics.h"
#include "ui/job_progress.h"
#include "ui/log_pane.h"
#include "ui/main_window.h"
#include "ui/post_export_dialog.h"
#include "ui/settings_panel.h"
#include "ui/song_panel.h"
#include "ui/theme.h"
#include "ui/wave_canvas.h"

namespace kestrun {
namespace {

using Paths = std::vector<std::string>;

// Turns Qt's text into UTF-8, so that it compares directly with the literals in these tests and
// prints readably on failure.
std::string text_of(const QString& text) { return text.toStdString(); }

// getline drops the newline, and a newline at the very end starts no further line: "a\nb\n" gives
// two lines. The tests that count log lines rely on this.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Creates missing parent folders first, because opening a stream for writing does not. The content
// is one letter, so such a file has a media name but cannot be decoded.
void touch(const std::filesystem::path& path) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << "x";
}

// The window is built on the first call of window(), so a test can change options_, reporter_ or
// dialogs_ before that. window_ is the last member and is therefore destroyed first, while the
// dialogs and the reporter it was given still exist.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Songs are "decoded" at once to a short tone, so that no waveform error
    // mixes into the log lines these tests compare; the waveform itself is
    // tested in wave_area_test.cpp.
    options_.decode_song = [](const std::string&) {
      // Three seconds of a sine at the waveform's own sample rate. The samples vary, so the
      // waveform has something to draw.
      AudioSignal tone;
      tone.sample_rate = kWaveSampleRate;
      for (int i = 0; i < 3 * kWaveSampleRate; ++i)
        tone.samples.push_back(static_cast<float>(std::sin(i * 0.3)));
      return tone;
    };
    // Nor do beat previews: they are tested in beat_grid_test.cpp.
    options_.preview_song = test::empty_preview();
    // The update check is replaced by one that does nothing but return true.
    options_.update_check = [](auto) { return true; };
    // Clips "probed" at once as short videos; the clip list has its own tests.
    options_.probe_clip = [](const std::string&) {
      // 25 frames at 25 frames per second make a clip of one second.
      MediaFacts facts;
      facts.has_video_stream = true;
      facts.video.native_total_frames = 25;
      facts.video.native_fps = 25.0;
      return facts;
    };
    // A screen large enough for the window's own sizes.
    options_.screen_area = [](const QWidget&) { return QSize(1920, 1080); };
  }

  // Builds the window once and then returns the same one. A test that needs a fresh window resets
  // window_ first. Changes to the fixture's options belong before the first call, because that is
  // when they are handed to the constructor.
  MainWindow& window() {
    if (!window_) {
      // The reporter is put in here and not in SetUp, so a test can replace reporter_ between two
      // windows and the next window gets the new one.
      options_.reporter = reporter_;
      options_.dialogs = dialogs_.bind();
      window_ = std::make_unique<MainWindow>(options_);
    }
    return *window_;
  }

  // Goes through window(), so it creates the window if there is none yet.
  std::string log_text() { return text_of(window().log_pane().text()); }

  // The log lines written after the first one.
  Paths new_log_lines() {
    // The window logs a greeting when it opens. That line is taken off, so tests compare just what
    // their own actions wrote; erase needs at least this one line to be there.
    auto lines = lines_of(log_text());
    lines.erase(lines.begin());
    return lines;
  }

  // The drop zone that `tag` names in on_drop.
  DropArea& drop_area(const std::string& tag) {
    // Any tag other than "audio" gives the clips zone.
    return tag == "audio" ? window().song_panel().drop_area() : window().clips_panel().drop_area();
  }

  // Waits until the job's thread has ended and the button is back.
  bool wait_for_job() {
    // Both conditions are needed, because the job's end and the button's return need not come at
    // the same moment. Events are pumped while waiting, and false means that the wait ran out.
    return test::pump_until(
        [&] { return !window().job_running() && window().generate_button()->isEnabled(); });
  }

  // Shared with the window, which reports to it while the test reads the recorded events.
  std::shared_ptr<test::RecordingReporter> reporter_ = std::make_shared<test::RecordingReporter>();
  test::FakeDialogs dialogs_;
  WindowOptions options_;
  std::unique_ptr<MainWindow> window_;
};

// ---- Start-up state ----------------------------------------------------------

TEST_F(WindowTest, OpensWithTitleSizesFirstLogLineAndPlaceholders) {
  // The state is read without showing the window, so these values must be set by its construction
  // alone.
  auto& w = window();
  const SongPanel& song = w.song_panel();
  const ClipsPanel& clips = w.clips_panel();
  EXPECT_EQ(text_of(w.windowTitle()), fmt::format("Kestrun {} — Beat Sync for DaVinci Resolve", kAppVersion));
  EXPECT_EQ(w.size(), QSize(820, 950));
  EXPECT_EQ(w.minimumSize(), QSize(780, 900));
  // Asking for less than the minimum gives the minimum. The default size is then put back for the
  // rest of the test.
  w.resize(300, 300);
  EXPECT_EQ(w.size(), QSize(780, 900)) << "cannot be made smaller";
  w.resize(820, 950);
  EXPECT_EQ(log_text(), "Pronto. Trascina, scegli pattern, click Generate.\n");
  // A doubled "&" is how Qt writes a visible ampersand in a button text; a single one would mark a
  // keyboard shortcut.
  EXPECT_EQ(text_of(w.generate_button()->text()), "🚀  Generate && Send to DaVinci Resolve");
  EXPECT_TRUE(w.generate_button()->isEnabled());
  EXPECT_EQ(text_of(song.drop_area().status_label()->text()), "(empty)");
  EXPECT_EQ(text_of(clips.drop_area().status_label()->text()), "(empty)");
  EXPECT_EQ(text_of(song.canvas()->placeholder()), "Drop audio to see waveform");
  EXPECT_EQ(song.canvas()->height(), 80);
  EXPECT_EQ(text_of(song.play_button()->text()), "▶ Play segment");
  EXPECT_EQ(text_of(song.stop_button()->text()), "⏹ Stop");
  EXPECT_TRUE(w.dnd_available());
  EXPECT_TRUE(song.drop_area().zone()->acceptDrops());
  EXPECT_TRUE(clips.drop_area().zone()->acceptDrops());
  EXPECT_EQ(song.drop_area().zone()->border(), theme::gray(35));
  // Before a song is chosen the segment is 0 to 60 seconds.
  EXPECT_EQ(w.segment_bounds().start_s, 0.0);
  EXPECT_EQ(w.segment_bounds().end_s, 60.0);
  EXPECT_TRUE(w.tracked_steps().empty());
  EXPECT_EQ(w.log_pane().text_box()->font().family(), "Menlo") << "asked for first; the system falls back";
}

TEST_F(WindowTest, SectionsStackTopToBottomAndGenerateStaysOutsideTheScrollArea) {
  auto& w = window();
  // Positions are meaningful only after the layout has run, so the window is shown and its events
  // are handled before anything is measured.
  w.show();
  test::pump_events();
  auto* body = w.findChild<QScrollArea*>("body");
  ASSERT_NE(body, nullptr);

  // Finds a widget by its exact text, labels first and then buttons, which include check boxes.
  // Leading blanks count, as in "  Humanize intensity". A text that is not found records a failure
  // and gives a null pointer, which the loop below refuses.
  const auto label = [&](const char* text) -> QWidget* {
    for (auto* candidate : w.findChildren<QLabel*>()) {
      if (text_of(candidate->text()) == text) return candidate;
    }
    for (auto* candidate : w.findChildren<QAbstractButton*>()) {
      if (text_of(candidate->text()) == text) return candidate;
    }
    ADD_FAILURE() << "no widget with text " << text;
    return nullptr;
  };
  // The expected reading order from top to bottom. A control that moves in the window has to move
  // here too.
  const std::vector<QWidget*> order = {
      label("🎵 Kestrun"),
      label("Beat-synced auto-edit for DaVinci Resolve"),
      label("🎶 Drop music"),
      w.song_panel().play_button(),
      w.song_panel().canvas(),
      label("🎬 Drop video clips"),
      label("Cut Pattern"),
      label("Energy Map (Auto)"),
      label("Every Bar (4/4)"),
      label("Beat structure"),
      label("Timeline FPS:"),
      label("Time signature:"),
      label("Subdivision:"),
      label("🟡 Place bar markers (Yellow)"),
      label("🎨 Humanize cuts (ornaments, skips, doubles)"),
      label("  Humanize intensity"),
      label("Clip Order"),
      label("Chronological — in the order you filmed"),
      label("Uses the shooting date from each file. For weddings and events."),
      label("Use each clip only once"),
      label("Advanced"),
      label("Beat sensitivity"),
      label("Trim start (sec)"),
      label("Trim end (sec)"),
      label("✨ Auto-open in DaVinci Resolve after export"),
  };
  for (std::size_t i = 1; i < order.size(); ++i) {
    // Stops before a null widget from label() is used.
    ASSERT_TRUE(order[i - 1] && order[i]);
    // The widgets have different parents, so their own y values cannot be compared. mapTo turns
    // both into window coordinates, and the top edge must grow strictly from one item to the next.
    EXPECT_LT(order[i - 1]->mapTo(&w, QPoint(0, 0)).y(), order[i]->mapTo(&w, QPoint(0, 0)).y())
        << "item " << i;
  }
  // The first two items are the heading, so the check of the scrolled part begins with the music
  // zone at index 2.
  EXPECT_TRUE(body->isAncestorOf(order[2]));
  EXPECT_TRUE(body->isAncestorOf(order.back()));
  EXPECT_FALSE(body->isAncestorOf(w.generate_button()));
  EXPECT_FALSE(body->isAncestorOf(w.log_pane().text_box()));
  EXPECT_LT(w.generate_button()->y(), w.log_pane().text_box()->mapTo(&w, QPoint(0, 0)).y());
  EXPECT_EQ(w.generate_button()->height(), 52);
  EXPECT_EQ(w.log_pane().text_box()->height(), 140);
}

// ---- Drops -------------------------------------------------------------------

// A folder of media names (the drop rules only look at names and folders).
class DropFixture {
 public:
  // The names cover both letter cases, a blank, a dot-file and a subfolder. Dropping "shoot" must
  // give four clips: readme.txt is no video, and sub/deep.mp4 lies one level too deep.
  DropFixture() {
    for (const char* name : {"a.mp3", "b.wav", "UPPER.MP3", "notes.txt", "my song.mp3", "Zeta.MOV",
                             "alpha.mp4", "shoot/b.mp4", "shoot/A.MOV", "shoot/.hidden.mkv", "shoot/c.m4v",
                             "shoot/readme.txt", "shoot/sub/deep.mp4", "second/x.mp4"}) {
      touch(dir_.path() / name);
    }
    // Made by hand, since no file above would create it.
    std::filesystem::create_directories(dir_.path() / "empty");
  }
  std::string path(const std::string& name) const { return dir_.file(name); }
  // "$D" stands for the fixture's folder.
  std::string expand(std::string text) const {
    // Each round searches from the start again, which ends only because the folder's own path does
    // not contain "$D".
    for (std::size_t at; (at = text.find("$D")) != std::string::npos;) {
      text.replace(at, 2, dir_.path().string());
    }
    return text;
  }

 private:
  test::TempDir dir_;
};

// One drop and all it should change. Names are relative to the fixture's folder. An empty optional
// for the song means that the settings hold none, and the log lines leave out the window's
// greeting.
struct DropCase {
  const char* name;
  const char* tag;
  Paths list;                       // names in the fixture, delivered as a list
  std::optional<std::string> text;  // or a text payload
  std::optional<std::string> audio;
  Paths clips;
  std::string status;
  Paths log;
  Paths steps;
};

// Runs each row in a new folder with a new window and reporter, so no choice, log line or usage
// step carries over to the next row.
TEST_F(WindowTest, DropRules) {
  const DropCase cases[] = {
      {"two songs: the first in payload order",
       "audio",
       {"b.wav", "a.mp3"},
       {},
       "b.wav",
       {},
       "📀 b.wav",
       {"Audio: b.wav"},
       {"audio_loaded"}},
      {"a text file is refused with the reason",
       "audio",
       {"notes.txt"},
       {},
       {},
       {},
       "(empty)",
       {"Not a song, left out: notes.txt (the music takes MP3, WAV, M4A, AAC or FLAC files)"},
       {}},
      {"upper-case extension",
       "audio",
       {"notes.txt", "UPPER.MP3"},
       {},
       "UPPER.MP3",
       {},
       "📀 UPPER.MP3",
       {"Audio: UPPER.MP3"},
       {"audio_loaded"}},
      {"braced payload keeps blanks",
       "audio",
       {},
       "{$D/my song.mp3} $D/a.mp3",
       "my song.mp3",
       {},
       "📀 my song.mp3",
       {"Audio: my song.mp3"},
       {"audio_loaded"}},
      {"file address payload",
       "audio",
       {},
       "file://$D/a.mp3",
       "a.mp3",
       {},
       "📀 a.mp3",
       {"Audio: a.mp3"},
       {"audio_loaded"}},
      {"videos on the music zone are refused",
       "audio",
       {"alpha.mp4", "shoot"},
       {},
       {},
       {},
       "(empty)",
       {"Not a song, left out: alpha.mp4, shoot (the music takes MP3, WAV, M4A, AAC or FLAC files)"},
       {}},
      {"folder with loose videos: only the folder, dot-files included",
       "clips",
       {"alpha.mp4", "shoot", "Zeta.MOV"},
       {},
       {},
       {"shoot/.hidden.mkv", "shoot/A.MOV", "shoot/b.mp4", "shoot/c.m4v"},
       "📁 shoot — 4 clip",
       {"Clips: 4"},
       {"clips_loaded"}},
      {"two folders: only the first",
       "clips",
       {"second", "shoot"},
       {},
       {},
       {"second/x.mp4"},
       "📁 second — 1 clip",
       {"Clips: 1"},
       {"clips_loaded"}},
      {"empty folder: empty list, no usage step",
       "clips",
       {"empty"},
       {},
       {},
       {},
       "📁 empty — 0 clip",
       {"Clips: 0"},
       {}},
      {"loose videos sorted by character codes, any case",
       "clips",
       {"alpha.mp4", "notes.txt", "Zeta.MOV"},
       {},
       {},
       {"Zeta.MOV", "alpha.mp4"},
       "🎬 2 clip",
       {"Clips: 2"},
       {"clips_loaded"}},
      {"braced text payload on the clips zone",
       "clips",
       {},
       "{$D/shoot} $D/alpha.mp4",
       {},
       {"shoot/.hidden.mkv", "shoot/A.MOV", "shoot/b.mp4", "shoot/c.m4v"},
       "📁 shoot — 4 clip",
       {"Clips: 4"},
       {"clips_loaded"}},
      {"songs and text on the clips zone", "clips", {"a.mp3", "notes.txt"}, {}, {}, {}, "(empty)", {}, {}},
      {"empty payload", "clips", {}, "", {}, {}, "(empty)", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DropFixture media;
    // The old window must go before the reporter is replaced, otherwise window() would return the
    // old one, still bound to the old reporter.
    window_.reset();
    reporter_ = std::make_shared<test::RecordingReporter>();
    auto& w = window();

    DropPayload payload;
    // A text payload that is empty differs from no text at all, so the optional is tested and not
    // the string. The last row depends on this.
    if (c.text) payload.text = media.expand(*c.text);
    for (const auto& name : c.list) payload.paths.push_back(media.path(name));
    // on_drop is called without a drag before it, so the border is set to its active colour by
    // hand. The check below then proves that on_drop puts it back, also for refused drops.
    drop_area(c.tag).zone()->set_border(theme::kDropActive);
    w.on_drop(payload, c.tag);

    EXPECT_EQ(drop_area(c.tag).zone()->border(), theme::kDropIdle);
    // The row holds a bare name while the settings hold the full path, so the name is expanded
    // first. A row without a song expects an empty optional.
    const auto expected_audio = c.audio ? std::optional<std::string>(media.path(*c.audio)) : std::nullopt;
    EXPECT_EQ(w.settings().audio_path, expected_audio);
    // The order is compared as well. Sorting goes by character codes, so "Zeta.MOV" comes before
    // "alpha.mp4", as "Z" is 90 and "a" is 97; ".hidden.mkv" comes before both kinds of letters.
    Paths expected_clips;
    for (const auto& name : c.clips) expected_clips.push_back(media.path(name));
    EXPECT_EQ(w.settings().clips_files, expected_clips);
    EXPECT_EQ(text_of(drop_area(c.tag).status_label()->text()), c.status);
    // A choice shows in a lighter grey than the empty zone.
    const QColor status_color = c.status == "(empty)" ? theme::gray(50) : theme::gray(90);
    // The colour is looked for as CSS text within the label's style sheet, and indexOf gives -1
    // when it is not there.
    EXPECT_NE(drop_area(c.tag).status_label()->styleSheet().indexOf(theme::css(status_color)), -1);
    EXPECT_EQ(new_log_lines(), c.log);
    EXPECT_EQ(reporter_->ui_steps(), c.steps);
  }
}

// Four accepted drops write four log lines but report two steps, because the window remembers
// which steps it has already reported.
TEST_F(WindowTest, DropsReplaceEarlierChoicesAndReportEachStepOncePerRun) {
  DropFixture media;
  auto& w = window();
  // The payload's first member is the text and the second the list of paths, so nullopt here means
  // a list payload.
  w.on_drop({std::nullopt, {media.path("a.mp3")}}, "audio");
  w.on_drop({std::nullopt, {media.path("shoot")}}, "clips");
  w.on_drop({std::nullopt, {media.path("b.wav")}}, "audio");
  w.on_drop({std::nullopt, {media.path("alpha.mp4")}}, "clips");
  // A drop that changes nothing still reports nothing new.
  w.on_drop({std::nullopt, {media.path("notes.txt")}}, "clips");

  // The last choice stands in each zone. The text file dropped at the end has not cleared the clip
  // chosen before it.
  EXPECT_EQ(w.settings().audio_path, media.path("b.wav"));
  EXPECT_EQ(w.settings().clips_files, Paths{media.path("alpha.mp4")});
  EXPECT_EQ(text_of(w.clips_panel().drop_area().status_label()->text()), "🎬 1 clip");
  EXPECT_EQ(new_log_lines(), (Paths{"Audio: a.mp3", "Clips: 4", "Audio: b.wav", "Clips: 1"}));
  EXPECT_EQ(reporter_->ui_steps(), (Paths{"audio_loaded", "clips_loaded"}));
  EXPECT_EQ(w.tracked_steps(), (std::set<std::string>{"audio_loaded", "clips_loaded"}));
}

// What the window hands a job: the settings panel's values with the song and
// the clips chosen in the drop zones.
TEST_F(WindowTest, SettingsJoinTheSettingsPanelWithTheSongAndTheClips) {
  DropFixture media;
  auto& w = window();
  // Controls are looked up by the name of their settings field and then operated as a user would,
  // so the link from widget to setting is tested too.
  qobject_cast<QCheckBox*>(w.settings_panel().control("unique_var"))->click();
  qobject_cast<QComboBox*>(w.settings_panel().control("ts_var"))->setCurrentText("7/4");
  w.on_drop({std::nullopt, {media.path("a.mp3")}}, "audio");
  w.on_drop({std::nullopt, {media.path("shoot")}}, "clips");

  // Taken after both drops, since settings() returns a value and this copy would not follow later
  // changes.
  const GenerationSettings s = w.settings();
  EXPECT_TRUE(s.unique_var);
  EXPECT_EQ(s.ts_var, TimeSignature::seven_four);
  EXPECT_EQ(s.pattern_var, CutPattern::energy_map) << "untouched controls keep their defaults";
  EXPECT_EQ(s.audio_path, media.path("a.mp3"));
  EXPECT_EQ(s.clips_files.size(), 4u);
}

// Sends Qt's own drag events to the zone instead of calling on_drop, which covers the path from
// the event through the mime data to the settings.
TEST_F(WindowTest, NativeDragShowsTheBorderAndADropReachesTheZone) {
  DropFixture media;
  auto& w = window();
  QMimeData mime;
  // The events keep a pointer to the mime data and do not own it, so it has to outlive them all.
  mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(media.path("my song.mp3")))});

  // The zone must accept the enter event, because Qt delivers no drop to a widget that has refused
  // the drag. sendEvent returns after the handler has run, so the border can be checked at once.
  QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(w.song_panel().drop_area().zone(), &enter);
  EXPECT_TRUE(enter.isAccepted());
  EXPECT_EQ(w.song_panel().drop_area().zone()->border(), QColor("#7c6ff7"));

  QDragLeaveEvent leave;
  // A drag that leaves without dropping restores the idle border.
  QCoreApplication::sendEvent(w.song_panel().drop_area().zone(), &leave);
  EXPECT_EQ(w.song_panel().drop_area().zone()->border(), theme::gray(35));

  // The leave event ended the first drag, so a second enter comes before the drop. The border is
  // active again and the drop itself has to clear it.
  QCoreApplication::sendEvent(w.song_panel().drop_area().zone(), &enter);
  QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(w.song_panel().drop_area().zone(), &drop);
  EXPECT_EQ(w.song_panel().drop_area().zone()->border(), theme::gray(35));
  EXPECT_EQ(w.settings().audio_path, media.path("my song.mp3")) << "URL lists are not split";
  EXPECT_EQ(new_log_lines(), Paths{"Audio: my song.mp3"});
}

TEST_F(WindowTest, TheWaveformTakesADroppedSongLikeTheMusicZone) {
  DropFixture media;
  auto& w = window();
  QWidget* canvas = w.song_panel().canvas();
  // Performs one complete drag with mime data of its own. The enter event is expected to be
  // accepted for any file, also for a text file: the refusal comes with the drop, where its reason
  // can be logged.
  const auto drop_on_canvas = [canvas](const std::string& path) {
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(path))});
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(canvas, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(canvas, &drop);
  };
  ASSERT_TRUE(canvas->acceptDrops());
  drop_on_canvas(media.path("notes.txt"));
  // The refused file leaves the song unset, and the next drop on the same canvas still works.
  EXPECT_EQ(w.settings().audio_path, std::nullopt);
  drop_on_canvas(media.path("b.wav"));
  EXPECT_EQ(w.settings().audio_path, media.path("b.wav"));
  EXPECT_EQ(text_of(w.song_panel().drop_area().status_label()->text()), "📀 b.wav");
  EXPECT_EQ(new_log_lines(),
            (Paths{"Not a song, left out: notes.txt (the music takes MP3, WAV, M4A, AAC or FLAC files)",
                   "Audio: b.wav"}));
  // Only the accepted song counts as a usage step.
  EXPECT_EQ(reporter_->ui_steps(), Paths{"audio_loaded"});
}

TEST_F(WindowTest, MimeTextPayloadIsParsedWhenThereAreNoUrls) {
  // Mime data with text and no URLs, as some sources deliver it. The text must then be parsed by
  // the brace and prefix rules, giving two paths.
  QMimeData mime;
  mime.setText("{/m/my song.mp3} file:///m/b.wav");
  const DropPayload payload = payload_from_mime(mime);
  EXPECT_EQ(dropped_paths(payload), (Paths{"/m/my song.mp3", "/m/b.wav"}));
}

// ---- Browsing ----------------------------------------------------------------

TEST_F(WindowTest, BrowsingSetsTheChoiceWithoutLogLinesAndReportsItsStep) {
  DropFixture media;
  auto& w = window();

  // The fake dialogs have no answer set yet, which stands for a user who cancels. Both calls must
  // open their dialog and change nothing.
  w.browse_audio();  // cancelled
  w.browse_clips();  // cancelled
  EXPECT_EQ(dialogs_.audio_opened, 1);
  EXPECT_EQ(dialogs_.folder_opened, 1);
  EXPECT_EQ(w.settings().audio_path, std::nullopt);
  EXPECT_TRUE(reporter_->ui_steps().empty());

  // Browsing takes the file as chosen: the dialog filters, the window does not.
  dialogs_.audio_answer = media.path("notes.txt");
  // The folder exists but holds no clip. Dropping such a folder reports no step, as a row of
  // DropRules shows, while browsing to it does.
  dialogs_.folder_answer = media.path("empty");
  w.browse_audio();
  w.browse_clips();
  EXPECT_EQ(w.settings().audio_path, media.path("notes.txt"));
  EXPECT_EQ(text_of(w.song_panel().drop_area().status_label()->text()), "📀 notes.txt");
  EXPECT_TRUE(w.settings().clips_files.empty());
  EXPECT_EQ(text_of(w.clips_panel().drop_area().status_label()->text()), "📁 empty — 0 clip");
  EXPECT_TRUE(new_log_lines().empty());
  EXPECT_EQ(reporter_->ui_steps(), (Paths{"audio_loaded", "clips_loaded"}))
      << "a folder chosen by browsing reports its step even without clips";

  // A second browse replaces the empty choice with the four videos directly in "shoot".
  dialogs_.folder_answer = media.path("shoot");
  w.browse_clips();
  EXPECT_EQ(w.settings().clips_files.size(), 4u);
  EXPECT_EQ(text_of(w.clips_panel().drop_area().status_label()->text()), "📁 shoot — 4 clip");
}

// Both buttons carry the same text, so all that match are clicked. One opening of each dialog
// shows that neither button is wired to the other's action.
TEST_F(WindowTest, BrowseButtonsOpenTheirDialogs) {
  auto& w = window();
  for (auto* button : w.findChildren<QPushButton*>()) {
    if (button->text() == "Browse...") button->click();
  }
  EXPECT_EQ(dialogs_.audio_opened, 1);
  EXPECT_EQ(dialogs_.folder_opened, 1);
}

// The folder listing is made to throw, once through a drop and once through browsing. The earlier
// choice must survive, and each failure must give exactly one crash event although it also passes
// through the diagnostic log.
TEST_F(WindowTest, AFailingActionLeavesTheStateAndIsReportedAsAUserInterfaceCrash) {
  DropFixture media;
  test::TelemetryCapture service;
  telemetry::init(telemetry::kProductFree, true);
  // The diagnostic log as the program has it: the main program's logger,
  // whose error records the telemetry handler forwards.
  auto diagnostic = std::make_shared<std::ostringstream>();
  auto forwarder = std::make_shared<telemetry::TelemetryLoggingHandler>();
  // Only records of level error and above reach the telemetry handler.
  forwarder->set_level(spdlog::level::err);
  // The default logger is global to the process, so the old one is kept and put back for the tests
  // that follow.
  auto previous = spdlog::default_logger();
  spdlog::set_default_logger(std::make_shared<spdlog::logger>(
      "kestrun",
      spdlog::sinks_init_list{std::make_shared<spdlog::sinks::ostream_sink_mt>(*diagnostic), forwarder}));

  // Just the video listing is replaced. The rest of the folder access stays that of the system, so
  // "shoot" is still recognised as a folder and the failure happens while it is being read.
  options_.folders = system_folder_access();
  options_.folders.list_videos = [](const std::string& folder) -> Paths {
    throw std::filesystem::filesystem_error("cannot list", folder,
                                            std::make_error_code(std::errc::permission_denied));
  };
  auto& w = window();
  // A loose video needs no folder listing, so this drop succeeds and gives a state that the
  // failing actions could spoil.
  w.on_drop({std::nullopt, {media.path("alpha.mp4")}}, "clips");
  const auto before = w.settings().clips_files;
  const auto log_before = log_text();

  ::testing::internal::CaptureStderr();
  // The border is set active first, to show that a drop that throws still returns it to idle.
  w.clips_panel().drop_area().zone()->set_border(theme::kDropActive);
  w.on_drop({std::nullopt, {media.path("shoot")}}, "clips");
  dialogs_.folder_answer = media.path("shoot");
  w.browse_clips();
  const std::string err = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(w.settings().clips_files, before);
  EXPECT_EQ(text_of(w.clips_panel().drop_area().status_label()->text()), "🎬 1 clip");
  EXPECT_EQ(log_text(), log_before);
  EXPECT_EQ(w.clips_panel().drop_area().zone()->border(), theme::kDropIdle);
  // The one step comes from the successful drop; the two failures add none.
  EXPECT_EQ(reporter_->ui_steps(), Paths{"clips_loaded"});
  EXPECT_NE(diagnostic->str().find("cannot list"), std::string::npos) << diagnostic->str();
  EXPECT_NE(err.find("cannot list"), std::string::npos) << err;
  // Restored before the first ASSERT below, which could leave the test early with this logger
  // still installed.
  spdlog::set_default_logger(previous);

  const auto crashes = service.events_named("crash");
  // The size is asserted before the events are read. One comes from on_drop and one from
  // browse_clips.
  ASSERT_EQ(crashes.size(), 2U) << "one per failed action";
  for (const auto& crash : crashes) {
    EXPECT_EQ(crash["meta"]["context"], std::string(telemetry::kUiCallbackContext));
    EXPECT_NE(crash["meta"]["message"].get<std::string>().find("cannot list"), std::string::npos);
  }
  // The error record did pass the forwarding handler, which would otherwise have sent the same
  // failure again as workflow_fail.
  EXPECT_TRUE(service.events_named("workflow_fail").empty()) << "not a second report through the log";
}

// A failure escaping an event handler reaches the application object, which
// reports it once; the window keeps running.
TEST_F(WindowTest, AFailureEscapingAnEventHandlerIsReportedAndTheWindowGoesOn) {
  test::TelemetryCapture service;
  telemetry::init(telemetry::kProductFree, true);
  auto& w = window();
  w.show();
  bool after = false;
  ::testing::internal::CaptureStderr();
  // The exception is thrown inside a timer's callback, so it leaves through Qt's event delivery
  // and not through a function that this test calls.
  QTimer::singleShot(0, &w, [] { throw std::out_of_range("column 900 of 752"); });
  // A second timer fires 20 ms later. It can set the flag only if the event loop has survived the
  // exception.
  QTimer::singleShot(20, &w, [&after] { after = true; });
  const bool went_on = test::pump_until([&] { return after; }, std::chrono::seconds(10));
  const std::string err = ::testing::internal::GetCapturedStderr();
  // Asserted after the captured stderr has been taken, so a failure does not leave the capture
  // running.
  ASSERT_TRUE(went_on);
  EXPECT_NE(err.find("std::out_of_range: column 900 of 752"), std::string::npos) << err;

  const auto crashes = service.events_named("crash");
  ASSERT_EQ(crashes.size(), 1U);
  EXPECT_EQ(crashes[0]["meta"]["message"], "column 900 of 752");
  EXPECT_EQ(crashes[0]["meta"]["exc_type"], "std::out_of_range");
  EXPECT_EQ(crashes[0]["meta"]["context"], std::string(telemetry::kUiCallbackContext));
  // The event carries the product name that belongs to the constant passed to telemetry::init.
  EXPECT_EQ(crashes[0]["product"], "kestrun-free");

  // Still working: a drop and a log line.
  EXPECT_TRUE(w.isVisible());
  w.log("still here");
  EXPECT_TRUE(log_text().ends_with("still here\n"));
}

// ---- Generate ----------------------------------------------------------------

TEST_F(WindowTest, GenerateWithoutASongShowsTheErrorBoxAndStartsNothing) {
  DropFixture media;
  auto& w = window();
  // Clips are chosen, so the song is the one thing missing and the error box must name it.
  w.on_drop({std::nullopt, {media.path("shoot")}}, "clips");
  const auto log_before = log_text();

  w.generate_button()->click();
  // Handles events that are still waiting, so a job or a second box started late would show in the
  // checks below.
  test::pump_events();

  ASSERT_EQ(dialogs_.errors.size(), 1u);
  EXPECT_EQ(dialogs_.errors[0].first, "Errore");
  EXPECT_EQ(dialogs_.errors[0].second, "Audio richiesto");
  EXPECT_FALSE(w.job_running());
  EXPECT_TRUE(w.generate_button()->isEnabled());
  EXPECT_EQ(text_of(w.generate_button()->text()),
            text_of(MainWindow::button_text(MainWindow::kGenerateText)));
  EXPECT_EQ(log_text(), log_before);
  // The click counts as an export only once the song check has passed.
  EXPECT_EQ(w.tracked_steps().count("export_click"), 0u);
}

// A song that ffmpeg cannot decode: the zone says so in words, Generate
// refuses it with the error box, and a song chosen next is taken as usual.
TEST_F(WindowTest, ASongThatCannotBeDecodedIsRefusedByGenerate) {
  DropFixture media;
  // The capture copies the tone decoder before the assignment replaces it, so other songs are
  // still decoded as in SetUp and the new function does not call itself.
  options_.decode_song = [decode = options_.decode_song](const std::string& path) {
    // The two kinds of error are treated differently: called_process means that ffmpeg ran and
    // failed on this song, tool_start means that ffmpeg could not be started. Only the first
    // blames the song and blocks Generate.
    if (path.ends_with("a.mp3"))
      throw KestrunError(ErrorKind::called_process, "ffmpeg could not decode a.mp3");
    if (path.ends_with("UPPER.MP3")) throw KestrunError(ErrorKind::tool_start, "cannot start \"ffmpeg\"");
    return decode(path);
  };
  auto& w = window();
  auto& song = w.song_panel();
  w.on_drop({std::nullopt, {media.path("a.mp3")}}, "audio");
  // The result of decoding arrives later through the event loop, so the test has to wait for it
  // before it reads the status.
  ASSERT_TRUE(test::pump_until([&] { return song.decode_error().has_value(); }));
  EXPECT_EQ(text_of(song.drop_area().status_label()->text()),
            "⚠️ a.mp3 — cannot be decoded; choose another song");
  EXPECT_EQ(new_log_lines(), (Paths{"Audio: a.mp3", "Waveform error: ffmpeg could not decode a.mp3"}));

  w.generate_button()->click();
  test::pump_events();
  ASSERT_EQ(dialogs_.errors.size(), 1u);
  EXPECT_EQ(dialogs_.errors[0].first, "Errore");
  EXPECT_EQ(dialogs_.errors[0].second, "Audio non leggibile: a.mp3");
  EXPECT_FALSE(w.job_running());
  EXPECT_TRUE(w.generate_button()->isEnabled());
  EXPECT_EQ(w.tracked_steps().count("export_click"), 0u);

  // The next song decodes: its name shows and the refusal is gone.
  w.on_drop({std::nullopt, {media.path("b.wav")}}, "audio");
  EXPECT_FALSE(song.decode_error().has_value()) << "cleared as soon as another song is chosen";
  // The peaks appear when decoding has finished, so the second check of the error below sees the
  // final state.
  ASSERT_TRUE(test::pump_until([&] { return !song.peaks().empty(); }));
  EXPECT_FALSE(song.decode_error().has_value());
  EXPECT_EQ(text_of(song.drop_area().status_label()->text()), "📀 b.wav");

  // Without ffmpeg the song is not at fault: Generate runs and the job says
  // what is missing.
  w.on_drop({std::nullopt, {media.path("UPPER.MP3")}}, "audio");
  // This failure sets no decode error that could be waited for, so the log line is the sign that
  // the attempt is over.
  ASSERT_TRUE(
      test::pump_until([&] { return log_text().ends_with("Waveform error: cannot start \"ffmpeg\"\n"); }));
  EXPECT_FALSE(song.decode_error().has_value());
  EXPECT_EQ(text_of(song.drop_area().status_label()->text()), "📀 UPPER.MP3");
}

// Media made once for the job runs.
class GenerateTest : public WindowTest {
 protected:
  void SetUp() override {
    // The base class has to run first, because it installs the tone decoder that the next line
    // removes.
    WindowTest::SetUp();
    options_.decode_song = {};  // the real waveform: the job may read its segment
    // The beat preview stays scripted: the real one beside each job is
    // tested in beat_grid_test.cpp.
  }

  // Pumps events until the window's threads have ended. A test that has already destroyed its
  // window has nothing to wait for here.
  void TearDown() override {
    // A preview's thread outlives its window; none runs past the test.
    if (window_) {
      EXPECT_TRUE(test::pump_until([&] { return !window_->background_work_running(); }));
    }
  }

  // Dialogs that were closed may still be children of the window until they are deleted, so the
  // visible ones are picked out.
  std::vector<PostExportDialog*> dialogs() {
    std::vector<PostExportDialog*> shown;
    for (auto* dialog : window().findChildren<PostExportDialog*>()) {
      if (dialog->isVisible()) shown.push_back(dialog);
    }
    return shown;
  }

  // Runs once for the whole group, since making media takes time. The tests share a song of 6
  // seconds and two clips at 25 fps and must leave them unchanged.
  static void SetUpTestSuite() {
    media_ = new test::TempDir;
    test::make_clicks(media_->file("song.wav"), 6.0);
    std::filesystem::create_directories(media_->path() / "clips");
    test::make_video(media_->file("clips/a.mp4"), "25", 2.0);
    test::make_video(media_->file("clips/b.mp4"), "25", 2.0);
  }
  static void TearDownTestSuite() {
    delete media_;
    media_ = nullptr;
  }
  // Static because the media outlives the single test objects: it is created before the first test
  // and deleted after the last.
  static test::TempDir* media_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> diagnostic_;
};

test::TempDir* GenerateTest::media_ = nullptr;

TEST_F(GenerateTest, RunsTheJobInTheBackgroundAndRestoresTheButton) {
  // Keeps the last 200 formatted records in memory, where the failing row can search them for the
  // trace.
  diagnostic_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(200);
  spdlog::default_logger()->sinks().push_back(diagnostic_);
  // Takes the sink off the global logger when the test ends, also when an ASSERT returns early.
  // Otherwise later tests would go on writing into it.
  struct Detach {
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink;
    ~Detach() {
      auto& sinks = spdlog::default_logger()->sinks();
      sinks.erase(std::remove(sinks.begin(), sinks.end(), sink), sinks.end());
    }
  } detach{diagnostic_};
  const struct {
    const char* name;
    bool with_clips;
    bool broken_tools;
    Paths expected_lines;
    std::string expected_end;
  } cases[] = {
      {"song and clips",
       true,
       false,
       {"=== energy_map | sequential | unique=False | sens=0.50 ===", "Analisi clip...",
        "Timeline: 25fps (auto, from 2 clips)", "Audio: 6.0s"},
       "\n✨ Done.\n"},
      {"song only",
       false,
       false,
       {"Modalità BEAT DETECTION ONLY (no video clips)", "Timeline: 30fps (auto, from 0 clips)"},
       "\n✨ Done.\n"},
      {"media programs missing", true, true, {"Analisi clip..."}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // From the second row on, the previous window's threads must finish before that window is
    // destroyed.
    if (window_) {
      ASSERT_TRUE(test::pump_until([&] { return !window_->background_work_running(); }));
    }
    window_.reset();
    reporter_ = std::make_shared<test::RecordingReporter>();
    // Cleared for each row, so replaced tools cannot carry over from one row to the next.
    options_.job_services = {};
    // The hand-off would start the file manager; no real programs from tests.
    options_.job_services.system.start_detached = [](const std::vector<std::string>&) {};
    options_.job_services.system.start_and_wait_briefly = [](const std::vector<std::string>&, double) {
      return std::optional<int>(0);
    };
    if (c.broken_tools) {
      // Whatever tool is asked for, the answer is a path that does not exist, so starting it
      // fails.
      options_.job_services.tools = [](std::string_view) {
        return std::string("/nonexistent/kestrun-test/ffprobe");
      };
    }
    auto& w = window();
    w.on_drop({std::nullopt, {media_->file("song.wav")}}, "audio");
    if (c.with_clips) w.on_drop({std::nullopt, {media_->file("clips")}}, "clips");

    w.generate_button()->click();
    // Checked straight after the click with no events handled in between, so the button must be
    // switched off within the click itself. A gap would allow a second job.
    EXPECT_FALSE(w.generate_button()->isEnabled());
    EXPECT_EQ(text_of(w.generate_button()->text()), "Working...");
    EXPECT_TRUE(w.job_running());
    ASSERT_TRUE(wait_for_job()) << log_text();

    EXPECT_EQ(text_of(w.generate_button()->text()), "🚀  Generate && Send to DaVinci Resolve");
    const auto text = log_text();
    const auto lines = lines_of(text);
    // Whole lines are searched for in any order, so other lines may stand between them.
    for (const auto& line : c.expected_lines) {
      EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line << "\n" << text;
    }
    if (c.broken_tools) {
      // The newline before the sign means that the error starts a line of its own.
      EXPECT_NE(text.find("\n❌ ERROR: "), std::string::npos) << text;
      // The trace with its source files and lines stays in the diagnostic log.
      for (const char* developer_words : {"File \"", ".cpp", ", line ", "Traceback", "in stage \""}) {
        EXPECT_EQ(text.find(developer_words), std::string::npos) << developer_words << "\n" << text;
      }
      const auto diagnostic = diagnostic_->last_formatted();
      // The message and a source file name must be in the same record, which shows that the trace
      // was logged with the failure.
      const bool traced = std::any_of(diagnostic.begin(), diagnostic.end(), [](const std::string& line) {
        return line.find("Generation job failed:") != std::string::npos &&
               line.find(".cpp") != std::string::npos;
      });
      EXPECT_TRUE(traced) << "the trace went to the diagnostic log";
      EXPECT_EQ(text.find("✨ Done."), std::string::npos) << text;
      // The condition never holds, so this simply handles events for one second and gives an
      // unwanted dialog time to appear.
      test::pump_until([] { return false; }, std::chrono::seconds(1));
      EXPECT_TRUE(dialogs().empty()) << "no dialog after a failed export";
    } else {
      EXPECT_TRUE(text.ends_with(c.expected_end)) << text;
      // The job asked for the post-export dialog of the written file.
      ASSERT_TRUE(test::pump_until([&] { return !dialogs().empty(); }, std::chrono::seconds(10)));
      ASSERT_EQ(dialogs().size(), 1U);
      // The path in the dialog must be the one in the log. Its file name is built from the song's:
      // song.wav gives kestrun_song.otio.
      EXPECT_NE(text.find("OTIO: " + dialogs()[0]->otio_path() + "\n"), std::string::npos) << text;
      EXPECT_TRUE(dialogs()[0]->otio_path().ends_with("kestrun_song.otio"));
    }
    EXPECT_EQ(w.tracked_steps().count("export_click"), 1u);
    // The job's outcome goes through the window's reporter.
    const auto names = reporter_->event_names();
    // Each run must report exactly one outcome, success or failure and never both, so the events
    // are counted by name.
    const auto count = [&](const char* name) { return std::count(names.begin(), names.end(), name); };
    EXPECT_EQ(count("workflow_success"), c.broken_tools ? 0 : 1);
    EXPECT_EQ(count("workflow_fail"), c.broken_tools ? 1 : 0);
  }
}

// The running job shows its stage and a bar fed by its stages; Cancel stops
// it the way the command line's Ctrl-C does, in one log line.
TEST_F(GenerateTest, ProgressShowsTheStageAndCancelStopsTheJob) {
  // The hand-off after an export is replaced, so that no other program is started if the job
  // should get that far.
  options_.job_services.system.start_detached = [](const std::vector<std::string>&) {};
  options_.job_services.system.start_and_wait_briefly = [](const std::vector<std::string>&, double) {
    return std::optional<int>(0);
  };
  auto& w = window();
  w.show();
  JobProgress& progress = w.job_progress();
  EXPECT_FALSE(progress.isVisible()) << "hidden while no job runs";
  w.on_drop({std::nullopt, {media_->file("song.wav")}}, "audio");
  w.on_drop({std::nullopt, {media_->file("clips")}}, "clips");
  w.generate_button()->click();
  EXPECT_TRUE(progress.isVisible());
  EXPECT_TRUE(progress.cancel_button()->isEnabled());
  // The stage comes from the job's thread by way of the event loop, so the label is still empty
  // right after the click.
  ASSERT_TRUE(test::pump_until([&] { return !progress.stage_label()->text().isEmpty(); }));
  const std::string stage = text_of(progress.stage_label()->text());
  // Taken from the stage list itself, so adding a stage does not break the test. The label shows
  // this number after the slash, and the bar uses it as its maximum.
  const int count = static_cast<int>(generation_stages().size());
  EXPECT_TRUE(stage.find(fmt::format(" / {} · ", count)) != std::string::npos) << stage;
  EXPECT_EQ(progress.bar()->maximum(), count);
  // The bar reaches its maximum only when all stages are done, so a running job must stay below
  // it.
  EXPECT_LT(progress.bar()->value(), count);

  progress.cancel_button()->click();
  // Switched off at once, before the job has noticed the request, so Cancel cannot be pressed
  // twice for one job.
  EXPECT_FALSE(progress.cancel_button()->isEnabled());
  ASSERT_TRUE(wait_for_job()) << log_text();
  // The stop line must be the very last one; nothing from the job may follow it.
  EXPECT_TRUE(log_text().ends_with(std::string(kJobStoppedLine) + "\n")) << log_text();
  EXPECT_EQ(log_text().find("❌ ERROR"), std::string::npos) << log_text();
  EXPECT_EQ(log_text().find("✨ Done."), std::string::npos) << log_text();
  EXPECT_FALSE(progress.isVisible());
  EXPECT_TRUE(w.generate_button()->isEnabled());
  // One second of events with a condition that is never true, in case a dialog is still on its
  // way.
  test::pump_until([] { return false; }, std::chrono::seconds(1));
  EXPECT_TRUE(dialogs().empty()) << "no dialog for a stopped job";
  EXPECT_FALSE(std::filesystem::exists(media_->file("kestrun_song.otio")));
}

// The handles and the job's segment are one setting: a segment chosen on the
// waveform is the one the job cuts the song to.
TEST_F(GenerateTest, AGenerationUsesTheSegmentSetOnTheWaveform) {
  options_.job_services.system.start_detached = [](const std::vector<std::string>&) {};
  options_.job_services.system.start_and_wait_briefly = [](const std::vector<std::string>&, double) {
    return std::optional<int>(0);
  };
  auto& w = window();
  w.on_drop({std::nullopt, {media_->file("song.wav")}}, "audio");
  // The handles are moved by waveform column, so the peaks must be there before a position has a
  // meaning.
  ASSERT_TRUE(test::pump_until([&] { return !w.song_panel().peaks().empty(); }));
  const int n = static_cast<int>(w.song_panel().peaks().size());
  // Grabs the start handle at the left edge and drags it to a third of the width. In a song of 6
  // seconds that is about 2.0 s.
  w.song_panel().wave_click(0);
  w.song_panel().wave_drag(n / 3);
  w.song_panel().wave_release();
  // Grabs the end handle at the last column and drags it to five sixths of the width, about 5.0 s.
  w.song_panel().wave_click(n - 1);
  w.song_panel().wave_drag(n * 5 / 6);
  w.song_panel().wave_release();
  const SegmentBounds segment = w.segment_bounds();
  // Makes sure that both handles have really moved. With the segment still at the whole song, the
  // comparison below would prove nothing about the waveform.
  ASSERT_GT(segment.start_s, 1.9);
  ASSERT_LT(segment.end_s, 5.1);

  w.generate_button()->click();
  ASSERT_TRUE(wait_for_job()) << log_text();
  const auto text = log_text();
  // Built from the window's own bounds, rounded to one decimal as in the log. Bounds of exactly 2
  // and 5 would read "2.0s → 5.0s = 3.0s".
  const std::string expected = fmt::format("\nAudio segment: {:.1f}s → {:.1f}s = {:.1f}s, ", segment.start_s,
                                           segment.end_s, segment.end_s - segment.start_s);
  EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  EXPECT_TRUE(text.ends_with("\n✨ Done.\n")) << text;
}

// The job must work on a copy of the settings. Clips dropped while it runs change the window's
// settings, but the job still reports that it has no clips.
TEST_F(GenerateTest, OtherControlsStayUsableWhileTheJobRuns) {
  options_.job_services.system.start_detached = [](const std::vector<std::string>&) {};
  options_.job_services.system.start_and_wait_briefly = [](const std::vector<std::string>&, double) {
    return std::optional<int>(0);
  };
  auto& w = window();
  w.on_drop({std::nullopt, {media_->file("song.wav")}}, "audio");
  w.generate_button()->click();
  // Qt ignores click() on a disabled button. The single "Done" line counted below confirms that
  // one job ran.
  w.generate_button()->click();  // disabled: no second job
  for (const char* field : {"auto_open_var", "humanize_var", "sensitivity_var", "timeline_fps_var",
                            "pattern_var", "clip_order_var"}) {
    EXPECT_TRUE(w.settings_panel().control(field)->isEnabled()) << field;
  }
  // Accepted at once by the window, which now holds two clips, while the running job keeps the
  // empty list it was started with.
  w.on_drop({std::nullopt, {media_->file("clips")}}, "clips");
  EXPECT_EQ(w.settings().clips_files.size(), 2u);
  ASSERT_TRUE(wait_for_job());
  const auto text = log_text();
  const auto lines = lines_of(text);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "✨ Done."), 1) << text;
  // The job worked on the settings captured when Generate was pressed.
  EXPECT_NE(text.find("Modalità BEAT DETECTION ONLY (no video clips)"), std::string::npos);
}

// The window goes away while a job still runs: the job finishes on its own
// and nothing it still reports reaches the destroyed window.
TEST_F(GenerateTest, ClosingTheWindowAbandonsARunningJob) {
  // Holds a worker thread at a known point. The mutex guards both flags: the worker sets entered,
  // the test sets released.
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
  };
  auto gate = std::make_shared<Gate>();
  // A weak pointer does not keep the gate alive, so it expires exactly when the last owner lets
  // go. That is how the test learns that the job has ended.
  std::weak_ptr<Gate> job_alive = gate;
  // The function owns a share of the gate, and so does each copy of it. It blocks the thread that
  // asks for a tool until the test releases it.
  options_.job_services.tools = [gate](std::string_view name) {
    std::unique_lock lock(gate->mutex);
    gate->entered = true;
    gate->changed.notify_all();
    // The condition is checked before sleeping and after each wake-up, so a stray wake-up does no
    // harm and lookups made after the release pass straight through.
    gate->changed.wait(lock, [&] { return gate->released; });
    return system_tool_locator()(name);
  };
  options_.job_services.system.start_detached = [](const std::vector<std::string>&) {};
  options_.job_services.system.start_and_wait_briefly = [](const std::vector<std::string>&, double) {
    return std::optional<int>(0);
  };
  auto& w = window();
  w.on_drop({std::nullopt, {media_->file("song.wav")}}, "audio");
  w.generate_button()->click();
  {
    // Waits until a worker is inside the tool lookup, so that the window is destroyed in the
    // middle of a job. No events are handled here, so the worker must get that far without this
    // thread.
    std::unique_lock lock(gate->mutex);
    gate->changed.wait(lock, [&] { return gate->entered; });
  }
  // Must return although the job is still held at the gate; a destructor that waited for the job
  // would hang here.
  window_.reset();
  options_.job_services = {};  // only the job holds the gate now
  {
    // The flag is set under the lock, so the change cannot slip in between the worker's check and
    // its sleep, where the notification would be lost.
    std::lock_guard lock(gate->mutex);
    gate->released = true;
  }
  gate->changed.notify_all();
  // Gives up the test's own share, without which the weak pointer could never expire.
  gate.reset();
  EXPECT_TRUE(test::pump_until([&] { return job_alive.expired(); }));
}

// ---- Log pane ----------------------------------------------------------------

TEST_F(WindowTest, LogLinesFromManyThreadsKeepTheOrderOfTheirCalls) {
  auto& w = window();
  constexpr int kThreads = 4;
  constexpr int kLines = 200;
  // Each thread gets its own copy of the sink and calls it directly, without passing through the
  // window.
  const LogSink sink = w.log_sink();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([sink, t] {
      for (int n = 0; n < kLines; ++n) sink("t" + std::to_string(t) + " " + std::to_string(n));
    });
  }
  for (int n = 0; n < kLines; ++n) w.log("ui " + std::to_string(n));
  // This thread handles no events while it joins, so the sink must return without waiting for the
  // window's thread, or both would block.
  for (auto& thread : threads) thread.join();
  // The greeting plus five sources of 200 lines each: 1 + 5 × 200 = 1001. Lines from the threads
  // arrive through the event loop, hence the wait.
  ASSERT_TRUE(test::pump_until([&] { return lines_of(log_text()).size() == 1 + (kThreads + 1) * kLines; }));

  // A source seen for the first time starts at 0 in the map. Each of its lines must then carry the
  // next number, so a swapped, lost or repeated line fails.
  std::map<std::string, int> next;
  for (const auto& line : new_log_lines()) {
    const auto blank = line.find(' ');
    const std::string source = line.substr(0, blank);
    EXPECT_EQ(std::stoi(line.substr(blank + 1)), next[source]++) << line;
  }
  EXPECT_EQ(next.size(), kThreads + 1u);
}

TEST_F(WindowTest, TheLogPaneIsReadOnlyAndKeepsTheLastLineInView) {
  auto& w = window();
  // The pane needs its size on screen, as otherwise there is no view in which the last line could
  // be.
  w.show();
  QPlainTextEdit* box = w.log_pane().text_box();
  EXPECT_TRUE(box->isReadOnly());
  // Asks for the rectangle of a cursor at the end of the document and tests whether it lies in the
  // visible part. This does not depend on how the scroll bar counts.
  const auto end_in_view = [box] {
    QTextCursor end(box->document());
    end.movePosition(QTextCursor::End);
    return box->viewport()->rect().contains(box->cursorRect(end));
  };
  for (int n = 0; n < 100; ++n) w.log("line " + std::to_string(n));
  test::pump_events();
  QScrollBar* bar = box->verticalScrollBar();
  // If all lines fitted, the end would be in view without any scrolling and the test would show
  // nothing.
  ASSERT_GT(bar->maximum(), 0) << "more lines than the pane shows";
  EXPECT_TRUE(end_in_view());
  // Scrolled back by the user: the next line brings the end into view again.
  bar->setValue(0);
  // Confirms that scrolling to the top really hid the end, so that the next line has something to
  // bring back.
  ASSERT_FALSE(end_in_view());
  w.log("one more");
  test::pump_events();
  EXPECT_TRUE(end_in_view());
  EXPECT_TRUE(log_text().ends_with("line 99\none more\n"));
}

TEST_F(WindowTest, SegmentBoundsAreReadableFromOtherThreads) {
  auto& w = window();
  // Both numbers are exact in binary, so they can be compared without a tolerance.
  w.set_segment_bounds({12.5, 48.25});
  SegmentBounds seen;
  // join() returns after the thread has written its result, so reading it below is no race.
  std::thread([&] { seen = w.segment_bounds(); }).join();
  EXPECT_EQ(seen.start_s, 12.5);
  EXPECT_EQ(seen.end_s, 48.25);
  EXPECT_EQ(w.settings().audio_seg_start_var, 12.5);
  EXPECT_EQ(w.settings().audio_seg_end_var, 48.25);
}

// ---- Help --------------------------------------------------------------------

// The control each help button stands beside, by the text of that control.
// The text beside a help button: the label of the setting whose topic it opens.
std::string label_beside(const std::string& topic) {
  for (const auto& setting : SETTINGS) {
    if (setting.help_topic == topic) return std::string(setting.label);
  }
  return "(no setting has the topic " + topic + ")";
}

// Help buttons are recognised by their "help_topic" property. For a button without it Qt returns
// an invalid value, so ordinary buttons are left out.
std::vector<QPushButton*> help_buttons(QWidget& window) {
  std::vector<QPushButton*> buttons;
  for (auto* button : window.findChildren<QPushButton*>()) {
    if (button->property("help_topic").isValid()) buttons.push_back(button);
  }
  return buttons;
}

TEST_F(WindowTest, EveryHelpButtonSitsBesideItsControlAndOpensItsOwnTopic) {
  auto& w = window();
  const auto buttons = help_buttons(w);
  // One button per topic by number. Together with the comparison of the key sets at the end, this
  // rules out both a missing and a doubled topic.
  ASSERT_EQ(buttons.size(), HELP.size());

  std::set<std::string> keys;
  for (auto* button : buttons) {
    const std::string key = text_of(button->property("help_topic").toString());
    SCOPED_TRACE(key);
    keys.insert(key);
    EXPECT_EQ(text_of(button->text()), "?");
    EXPECT_EQ(button->size(), QSize(22, 22));
    EXPECT_TRUE(button->font().bold());

    bool beside = false;
    // A setting's text can be in a label or in the check box itself, so both kinds are searched
    // among the widgets under the button's parent.
    for (auto* sibling : button->parentWidget()->findChildren<QWidget*>()) {
      if (auto* label = qobject_cast<QLabel*>(sibling)) beside |= text_of(label->text()) == label_beside(key);
      if (auto* box = qobject_cast<QCheckBox*>(sibling)) beside |= text_of(box->text()) == label_beside(key);
    }
    EXPECT_TRUE(beside) << "not beside " << label_beside(key);

    // Help windows from earlier rounds may still exist after being closed. The new one is
    // therefore found by comparing the list before and after the click.
    const auto before = w.findChildren<QDialog*>();
    button->click();
    const auto after = w.findChildren<QDialog*>();
    // Exactly one new dialog must appear, otherwise the search below could pick the wrong one.
    ASSERT_EQ(after.size(), before.size() + 1);
    QDialog* help = nullptr;
    for (auto* dialog : after) {
      if (!before.contains(dialog)) help = dialog;
    }
    ASSERT_NE(help, nullptr);
    const HelpTopic* topic = find_help_topic(key);
    EXPECT_EQ(text_of(help->windowTitle()), topic->title);
    EXPECT_EQ(text_of(help->findChild<QLabel*>("helpHeading")->text()), topic->title);
    auto* body = help->findChild<QPlainTextEdit*>("helpBody");
    // The window must show the body unchanged, including its empty lines and non-ASCII signs.
    EXPECT_EQ(text_of(body->toPlainText()), topic->body);
    EXPECT_TRUE(body->isReadOnly());
    help->close();
  }
  // Comparing the sets catches a button with a misspelled key as well as a topic that no button
  // opens.
  std::set<std::string> table_keys;
  for (const auto& topic : HELP) table_keys.insert(topic.key);
  EXPECT_EQ(keys, table_keys);
}

TEST_F(WindowTest, HelpWindowLayoutAndANewWindowPerPress) {
  auto& w = window();
  // The same topic is asked for twice and must give two separate windows, so closing one cannot
  // affect the other.
  auto* first = qobject_cast<QDialog*>(w.show_help("humanize_intensity"));
  auto* second = qobject_cast<QDialog*>(w.show_help("humanize_intensity"));
  ASSERT_TRUE(first && second);
  EXPECT_NE(first, second);
  EXPECT_EQ(text_of(first->windowTitle()), "Humanize intensity");
  EXPECT_EQ(first->size(), QSize(520, 420));
  // The main window is the parent, yet the help is not modal, so the controls it explains stay
  // usable while it is open.
  EXPECT_EQ(first->parentWidget(), &w);
  EXPECT_FALSE(first->isModal());
  EXPECT_EQ(first->findChild<QLabel*>("helpHeading")->font().pixelSize(), 15);
  auto* body = first->findChild<QPlainTextEdit*>("helpBody");
  EXPECT_EQ(body->lineWrapMode(), QPlainTextEdit::WidgetWidth);
  EXPECT_EQ(body->wordWrapMode(), QTextOption::WordWrap);

  QPushButton* close = nullptr;
  for (auto* button : first->findChildren<QPushButton*>()) {
    if (button->text() == "Close") close = button;
  }
  ASSERT_NE(close, nullptr);
  EXPECT_EQ(close->width(), 90);
  // A QPointer turns null when its object is deleted, which allows a check that a plain pointer
  // could not make.
  QPointer<QDialog> watched(first);
  close->click();
  // The window is hidden at once but deleted later, so the plain pointer may still be used here,
  // before events are handled.
  EXPECT_FALSE(first->isVisible());
  EXPECT_TRUE(test::pump_until([&] {
    // Handling events by hand does not by itself carry out Qt's deferred deletions, so they are
    // sent explicitly.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return watched.isNull();
  }));
  EXPECT_TRUE(second->isVisible());
  // An unknown key opens no window and gives a null pointer.
  EXPECT_EQ(w.show_help("no_such_topic"), nullptr);
}

// Help windows close with the main window, so none keeps the program running.
TEST_F(WindowTest, ClosingTheMainWindowClosesItsHelpWindows) {
  auto& w = window();
  w.show();
  // Held by QPointer because closing may delete the help windows as well as hide them.
  QPointer<QWidget> first(w.show_help("sensitivity"));
  QPointer<QWidget> second(w.show_help("trim_end"));
  test::pump_events();
  // Both must be open beforehand, or the checks after closing would pass without proving anything.
  ASSERT_TRUE(first && first->isVisible() && second && second->isVisible());
  w.close();
  // Deleted and hidden both count as closed, and the null test comes first so that a deleted
  // window is never touched.
  EXPECT_TRUE(!first || !first->isVisible());
  EXPECT_TRUE(!second || !second->isVisible());
}

}  // namespace
}  // namespace kestrun
