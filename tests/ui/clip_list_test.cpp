// The clip list under the clips zone, offscreen: what each row says of its
// file, that a run leaves out exactly the files the list marks, and that
// the probes run off the window's thread, a few at a time.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <QHeaderView>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableView>
#include <QWheelEvent>

#include "pipeline/job_stages.h"
#include "pipeline/recording_host.h"
#include "qt_test_support.h"
#include "support/test_support.h"
#include "ui/clip_list.h"
#include "ui/clips_panel.h"
#include "ui/main_window.h"

namespace kestrun {
namespace {

namespace fs = std::filesystem;
using Paths = std::vector<std::string>;
using State = ClipRow::State;

// The tests follow a clip from plain text helpers, to rows built before any probing, to the real
// window with files on disk, and then to the window with made-up probes. In the window, a drop or
// set_clips() fills the panel with rows, the prober answers for the paths, and the event loop has
// to run until reading() is false before the final states can be checked. The fixture shares one
// media folder between its tests but builds a window for each, at the first call of window(), so a
// test has to fill options_ before that call.
TEST(ClipRowTexts, LengthRateAndShootingDate) {
  // The length is frames divided by rate, shown to a tenth of a second: 1795 frames at 29.97 last
  // 59.893 s, shown as 0:59.9, and 93088 / 25 is 3723.52 s, which is 1 h, 2 min and 3.5 s. Hours
  // appear only when needed, and zero frames give an empty text rather than 0:00.0.
  const struct {
    long long frames;
    double fps;
    const char* length;
  } lengths[] = {
      {100, 25.0, "0:04.0"},
      {1795, 30000.0 / 1001.0, "0:59.9"},
      {1798, 30000.0 / 1001.0, "1:00.0"},  // 59.993 s rounds up into the next minute
      {93088, 25.0, "1:02:03.5"},
      {0, 25.0, ""},
  };
  for (const auto& c : lengths) EXPECT_EQ(clip_length_text(c.frames, c.fps), c.length) << c.frames;
  // The four rates fit three decimals with the trailing zeros dropped: 30000 / 1001 is 29.970 and
  // becomes 29.97, while 24000 / 1001 keeps all of 23.976.
  EXPECT_EQ(clip_fps_text(25.0), "25");
  EXPECT_EQ(clip_fps_text(30000.0 / 1001.0), "29.97");
  EXPECT_EQ(clip_fps_text(24000.0 / 1001.0), "23.976");
  EXPECT_EQ(clip_fps_text(120.0), "120");

  const test::ScopedTimeZone utc("UTC");  // shooting dates read the same everywhere
  // The other member of ChronoFacts stays empty, so the creation time alone decides the result.
  const auto date = [](std::optional<std::string> creation_time) {
    return shooting_date_text(ChronoFacts{std::move(creation_time), std::nullopt});
  };
  // Seconds are cut off, not rounded: 59.9 s past 12:30 still reads 12:30.
  EXPECT_EQ(date("2024-06-01T12:30:59.900000Z"), "2024-06-01 12:30");
  // The offset in the text is applied before the local zone: 23:30 at +02:00 is 21:30 in UTC.
  EXPECT_EQ(date("2024-06-01T23:30:00+02:00"), "2024-06-01 21:30");
  EXPECT_EQ(date("yesterday"), std::nullopt);
  EXPECT_EQ(date(std::nullopt), std::nullopt);
}

TEST(ClipRowTexts, FilesThatAreNotClipsFallBetweenTheClipsByPathAndTheClipsKeepTheirOrder) {
  // Clips and other files come in as two lists and leave as one, with each other file placed by
  // comparing paths: a.txt goes before b.mp4, and c.xml between b.mp4 and d.mov.
  const auto rows = rows_before_probing({"/s/b.mp4", "/s/d.mov"}, {"/s/a.txt", "/s/c.xml", "/s/e.jpg"});
  Paths order;
  for (const auto& row : rows) order.push_back(row.path);
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(order, (Paths{"/s/a.txt", "/s/b.mp4", "/s/c.xml", "/s/d.mov", "/s/e.jpg"}));
  // A file that is not a clip has its final state and reason at once, without a probe, while a
  // clip waits in the reading state. That is why the summary already counts 3 left out but no clip
  // used.
  EXPECT_EQ(rows[0].state, State::left_out);
  EXPECT_EQ(rows[0].note, "not a video clip (MOV, MP4, MKV or M4V)");
  EXPECT_EQ(rows[1].state, State::reading);
  EXPECT_EQ(clip_summary_text(rows), "0 clips used, 3 left out, 2 being read…");
}

// A camera folder as users bring it: good clips, a link to one of them, a
// file with sound only, a file that is not a clip, a damaged one and one
// whose copy stopped part-way.
class ClipListWindowTest : public ::testing::Test {
 protected:
  // Runs once for the whole suite, so tests must leave these files as they are. Whatever lies in
  // shoot is dropped on the window later; files kept beside it are only material.
  static void SetUpTestSuite() {
    media_ = new test::TempDir;
    const fs::path shoot = media_->path() / "shoot";
    fs::create_directories(shoot);
    test::make_video((shoot / "a.mp4").string(), "25", 1.0);
    test::make_video((shoot / "b.mov").string(), "30000/1001", 2.0,
                     {"-metadata", "creation_time=2024-06-01T12:30:00Z"});
    // The link's name sorts after a.mp4, so the list meets the real file first and marks the link
    // as the repeat.
    fs::create_symlink(shoot / "a.mp4", shoot / "z link.mp4");
    test::make_tone(media_->file("tone.wav"), 1.0);
    // Sound under a clip's extension: the name passes, and only the probe can find that there is
    // no picture.
    fs::copy_file(media_->file("tone.wav"), shoot / "sound only.m4v");
    std::ofstream(shoot / "notes.txt") << "shot list";
    // The hidden file gets no row at all, not even a left-out one; the expected table has no entry
    // for it.
    std::ofstream(shoot / ".DS_Store") << "hidden";
    std::ofstream(shoot / "damaged.mp4") << std::string(4096, '\x5a');
    const fs::path whole = media_->path() / "whole.mp4";
    // With faststart the index stands at the front of the file, so it survives when the end is cut
    // off. With the index at the end, the shortened file could not be opened at all and would not
    // be a clip that is cut short.
    test::make_video(whole.string(), "25", 4.0, {"-movflags", "+faststart"});
    fs::copy_file(whole, shoot / "cut.mp4");
    fs::resize_file(shoot / "cut.mp4", fs::file_size(whole) * 6 / 10);
  }
  static void TearDownTestSuite() {
    delete media_;
    media_ = nullptr;
  }

  // Builds the window on the first call and returns the same one afterwards. The fixed screen area
  // keeps the window's size independent of the machine.
  MainWindow& window() {
    if (!window_) {
      options_.update_check = [](auto) { return true; };
      options_.screen_area = [](const QWidget&) { return QSize(1920, 1080); };
      window_ = std::make_unique<MainWindow>(options_);
    }
    return *window_;
  }

  // Runs the event loop while it waits. The result tells whether reading ended, so callers assert
  // on it before they look at rows.
  bool wait_until_read() {
    return test::pump_until([&] { return !window().clips_panel().reading(); });
  }

  static std::string shoot(const std::string& name) { return (media_->path() / "shoot" / name).string(); }

  static test::TempDir* media_;
  WindowOptions options_;
  // Declared after options_, so the window is destroyed first.
  std::unique_ptr<MainWindow> window_;
};

test::TempDir* ClipListWindowTest::media_ = nullptr;

TEST_F(ClipListWindowTest, EachFileShowsItsFactsAndTheJobLeavesOutExactlyTheMarkedOnes) {
  const test::ScopedTimeZone utc("UTC");  // shooting dates read the same everywhere
  auto& w = window();
  // The folder is dropped, not its files, so finding the files in it is part of what is tested.
  w.on_drop({std::nullopt, {media_->path().string() + "/shoot"}}, "clips");
  ClipsPanel& panel = w.clips_panel();
  ASSERT_TRUE(wait_until_read());

  // Entries stand in the order of the rows. An empty length is not compared, and the note is only
  // a prefix, so an empty note accepts whatever the row says. For cut.mp4 the note stops before
  // the part that depends on how much of the file was left.
  const struct {
    const char* name;
    State state;
    const char* length;
    const char* fps;
    const char* shot;
    std::string note;
  } expected[] = {
      {"a.mp4", State::used, "0:01.0", "25", "", ""},
      {"b.mov", State::used, "0:02.0", "29.97", "2024-06-01 12:30", ""},
      {"cut.mp4", State::used, "", "25", "", "cut short, only its first "},
      {"damaged.mp4", State::left_out, "", "", "", "no video frames could be read"},
      {"notes.txt", State::left_out, "", "", "", "not a video clip (MOV, MP4, MKV or M4V)"},
      {"sound only.m4v", State::left_out, "", "", "", "no video frames could be read"},
      {"z link.mp4", State::left_out, "", "", "", "given more than once, used once (the same file as a.mp4)"},
  };
  const auto& rows = panel.rows();
  // Stops the test on a mismatch, as the loop below indexes expected by row number.
  ASSERT_EQ(rows.size(), std::size(expected));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& want = expected[i];
    SCOPED_TRACE(want.name);
    EXPECT_EQ(rows[i].path, shoot(want.name));
    EXPECT_EQ(rows[i].state, want.state);
    EXPECT_EQ(rows[i].fps, want.fps);
    EXPECT_EQ(rows[i].shot, want.shot);
    if (*want.length) {
      EXPECT_EQ(rows[i].length, want.length);
    }
    EXPECT_TRUE(rows[i].note.starts_with(want.note)) << rows[i].note;
    // What the table shows: the mark and the reason on the row, the path on its name.
    const QAbstractItemModel& table = *panel.list()->model();
    // The model's row i has to be the panel's row i, since both are checked against the same
    // entry.
    const QString note = table.data(table.index(static_cast<int>(i), ClipListModel::kNote)).toString();
    // Checked both ways: a left-out row must carry the mark and a used one must not, even if it
    // has a note, as cut.mp4 does.
    EXPECT_EQ(note.startsWith("⚠ Left out: "), want.state == State::left_out) << note.toStdString();
    EXPECT_EQ(table.data(table.index(static_cast<int>(i), ClipListModel::kName), Qt::ToolTipRole).toString(),
              QString::fromStdString(shoot(want.name)));
  }
  // The front of the file was written for 4 s, or 100 frames at 25, and still says so after the
  // cut. Showing 0:04.0 would mean the length was taken from there.
  EXPECT_NE(rows[2].length, "0:04.0") << "a clip cut short counts the frames in the file";
  EXPECT_EQ(panel.summary()->text().toStdString(), "3 clips used, 4 left out");

  // The job, given the window's settings, uses exactly the rows not marked.
  GenerationSettings settings = w.settings();
  settings.audio_path = media_->file("tone.wav");
  test::RecordingHost host;
  NullUsageReporter usage;
  const JobServices services;
  JobContext job{settings, host, usage, services, test::seeded(1), {}, {}};
  // Only this stage runs, on the real files and from the settings alone; it never sees the panel's
  // rows.
  stage_probe_clips(job);
  Paths used_by_job;
  for (const auto& clip : job.data.clips) used_by_job.push_back(clip.path);
  Paths used_in_list;
  for (const auto& row : rows) {
    if (row.state == State::used) used_in_list.push_back(row.path);
  }
  // Comparing the vectors checks the order of the clips as well as which ones are used.
  EXPECT_EQ(used_by_job, used_in_list);
  // Its log names each left-out clip with the reason the list gives.
  for (const auto& row : rows) {
    if (row.state != State::left_out || row.path.ends_with(".txt")) continue;
    const bool logged = std::any_of(host.lines.begin(), host.lines.end(), [&](const std::string& line) {
      // The first 20 characters are enough to recognise the reason and leave out details that may
      // differ: for the link they are exactly "given more than once", without the name of the
      // other file.
      return line.ends_with(": " + row.path) && line.find(row.note.substr(0, 20)) != std::string::npos;
    });
    EXPECT_TRUE(logged) << row.path;
  }
}

// Probes that block until released: how many run at once, and on which thread.
struct GatedProbe {
  // Guards open, running and most, which the probe threads and the test both touch. The call count
  // is atomic because it is raised before the lock is taken.
  std::mutex mutex;
  // Serves both directions: probes report that running changed, and release() reports that the
  // gate is open. With both kinds of waiter on it, each signal has to wake all of them.
  std::condition_variable changed;
  bool open = false;
  int running = 0;
  int most = 0;
  std::atomic<int> calls{0};

  // The returned function points back to this gate, so the gate has to outlive the probes that use
  // it.
  ClipProber bind() {
    return [this](const std::string&) {
      ++calls;
      std::unique_lock lock(mutex);
      most = std::max(most, ++running);
      changed.notify_all();
      // Waiting gives up the mutex, so further probes can enter and be counted while this one is
      // blocked. Once open is true, later probes pass without stopping.
      changed.wait(lock, [this] { return open; });
      --running;
      MediaFacts facts;
      facts.has_video_stream = true;
      facts.video.native_fps = 50.0;
      facts.video.native_total_frames = 100;
      return facts;
    };
  }
  // Blocks the calling thread without running its events, and returns false after 20 s. Until
  // release() the count can only grow, so it cannot drop back past the wanted number.
  bool wait_for_running(int count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20), [&] { return running == count; });
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
};

TEST_F(ClipListWindowTest, ProbesRunOffTheWindowsThreadAFewAtATimeAndAnswersForAnEarlierChoiceAreDropped) {
  GatedProbe gate;
  options_.probe_clip = gate.bind();
  auto& w = window();
  Paths first;
  for (int i = 0; i < 20; ++i) first.push_back(fmt::format("/shoot/first {:02}.mp4", i));
  // Has to return while every probe is still blocked. A probe run on this thread would stop at the
  // gate and never let the test reach release().
  w.clips_panel().set_clips(first, "🎬 20 clip");
  // The window goes on while every probe waits.
  ASSERT_TRUE(gate.wait_for_running(static_cast<int>(ClipsPanel::kParallelProbes)));
  // The condition is never true and the time is zero, so this only lets waiting events run. The
  // pause after it gives a probe beyond the limit time to start and raise most.
  test::pump_until([] { return false; }, std::chrono::seconds(0));
  QThread::msleep(100);
  test::pump_events();
  {
    std::lock_guard lock(gate.mutex);
    EXPECT_EQ(gate.most, static_cast<int>(ClipsPanel::kParallelProbes)) << "a few at a time";
  }
  EXPECT_EQ(w.clips_panel().rows().size(), 20u);
  EXPECT_TRUE(w.clips_panel().reading());
  EXPECT_EQ(w.clips_panel().summary()->text().toStdString(), "0 clips used, 0 left out, 20 being read…");

  // A new choice while the first is still being read.
  const Paths second = {"/other/x.mp4", "/other/y.mp4"};
  // The choice is replaced before the gate opens, so the answers for the first one arrive too
  // late. In the other order they could land in their own rows and nothing would have to be
  // dropped.
  w.clips_panel().set_clips(second, "🎬 2 clip");
  gate.release();
  ASSERT_TRUE(wait_until_read());
  const auto& rows = w.clips_panel().rows();
  ASSERT_EQ(rows.size(), 2u);
  // The gate gives the same facts for every path, 100 frames at 50 per second, so the paths and
  // the number of rows tell the two choices apart.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].path, second[i]);
    EXPECT_EQ(rows[i].state, State::used);
    EXPECT_EQ(rows[i].fps, "50");
    EXPECT_EQ(rows[i].length, "0:02.0");
  }
  // The first choice's probes stop once it is replaced: only those already
  // started ran.
  EXPECT_LE(gate.calls.load(), static_cast<int>(2 * ClipsPanel::kParallelProbes) + 2);
}

TEST_F(ClipListWindowTest, HundredsOfClipsScrollInAListOfFixedHeightThatClearsForANewChoice) {
  options_.probe_clip = [](const std::string& path) {
    MediaFacts facts;
    // Of the numbers 000 to 399, one in ten ends in 7, so 40 files have no video and 360 are used.
    facts.has_video_stream = !path.ends_with("7.mp4");
    facts.video.native_fps = 25.0;
    facts.video.native_total_frames = 250;
    return facts;
  };
  auto& w = window();
  w.resize(820, 720);
  // Sizes, focus and visibility below are only meaningful in a window that is shown.
  w.show();
  Paths many;
  for (int i = 0; i < 400; ++i) many.push_back(fmt::format("/day/clip {:03}.mp4", i));
  w.clips_panel().set_clips(many, "🎬 400 clip");
  ASSERT_TRUE(wait_until_read());
  QTableView* list = w.clips_panel().list();
  EXPECT_EQ(w.clips_panel().summary()->text().toStdString(), "360 clips used, 40 left out");
  EXPECT_EQ(list->model()->rowCount(), 400);
  // Whole rows that fit below the header; the division drops a remainder smaller than a row.
  const int shown =
      (list->height() - list->horizontalHeader()->height()) / list->verticalHeader()->defaultSectionSize();
  EXPECT_EQ(shown, ClipsPanel::kVisibleRows);
  EXPECT_GT(list->verticalScrollBar()->maximum(), 0) << "the rows past the eighth scroll";

  // The wheel as over the settings: without the focus it scrolls the page
  // past the list, with the focus it scrolls the list.
  QScrollBar* page = w.findChild<QScrollArea*>("body")->verticalScrollBar();
  // If the page had nothing to scroll, its position would stay 0 whatever the wheel did.
  ASSERT_GT(page->maximum(), 0);
  // An angle of -120 is one notch downwards. The event goes to the viewport, the part of the list
  // that lies under the pointer, and is handled before sendEvent returns.
  const auto wheel_down = [list] {
    const QPointF at(list->viewport()->width() / 2.0, list->viewport()->height() / 2.0);
    QWheelEvent event(at, list->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(list->viewport(), &event);
  };
  page->setValue(0);
  wheel_down();
  EXPECT_GT(page->value(), 0);
  EXPECT_EQ(list->verticalScrollBar()->value(), 0);
  EXPECT_FALSE(list->hasFocus()) << "the wheel gives no focus";
  list->setFocus(Qt::TabFocusReason);
  // Back to the top, so that a notch leaking through to the page would show as a value above 0.
  page->setValue(0);
  wheel_down();
  EXPECT_EQ(page->value(), 0);
  EXPECT_GT(list->verticalScrollBar()->value(), 0);

  // Keyboard and hints as the rest of the window: the list takes the focus,
  // the arrows move in it, Tab leaves it.
  EXPECT_EQ(list->focusPolicy(), Qt::StrongFocus);
  // A QTableView uses Tab to move between cells unless this is switched off.
  EXPECT_FALSE(list->tabKeyNavigation());
  EXPECT_FALSE(list->toolTip().isEmpty());
  for (int column = ClipListModel::kLength; column < ClipListModel::kColumnCount; ++column) {
    EXPECT_FALSE(list->model()->headerData(column, Qt::Horizontal, Qt::ToolTipRole).toString().isEmpty())
        << column;
  }

  w.clips_panel().set_clips({}, "📁 empty — 0 clip");
  EXPECT_EQ(list->model()->rowCount(), 0);
  // The window itself is still shown, so this can only mean that the list was hidden.
  EXPECT_FALSE(list->isVisible()) << "no list without files";
}

}  // namespace
}  // namespace kestrun
