// The waveform area, offscreen: the song's overview, the drawing, the handles
// and the segment they select, and the preview with a scripted player and
// clock (and once with the real ffplay).

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>
#include <QDoubleSpinBox>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "app/core/errors.h"
#include "media/ff_tool.h"
#include "qt_test_support.h"
#include "support/test_support.h"
#include "ui/log_pane.h"
#include "ui/main_window.h"
#include "ui/song_panel.h"
#include "ui/theme.h"
#include "ui/wave_canvas.h"

namespace kestrun {
namespace {

using Args = std::vector<std::string>;

// Players that only pretend to play: each start is recorded, and the test
// decides when a player has exited.
class FakePlayers {
 public:
  // Held jointly by the Player handed to the panel and by the Started record, so a test can still
  // read it after the panel has dropped its player.
  struct State {
    // Cleared by terminate(), or by a test that lets the player end by itself.
    bool running = true;
    // Set only by terminate(), which tells a player that was stopped from one that ran out.
    bool terminated = false;
  };
  // One successful start: the command line as the starter received it, and the state through which
  // the test steers that player.
  struct Started {
    Args argv;
    std::shared_ptr<State> state;
  };

  // Read at each start, so a test may set it after the window exists; a failed start throws before
  // anything is added to `started`.
  bool fail = false;
  // In the order of the starts, so started[1] is the player that followed started[0].
  std::vector<Started> started;

  // The returned starter keeps a pointer to this object and must not be called after it is gone.
  PlayerStarter starter() {
    return [this](const Args& argv) -> std::unique_ptr<PlayerProcess> {
      if (fail)
        throw KestrunError(ErrorKind::tool_start, "cannot start \"" + argv.front() + "\": No such file");
      // The record and the player get the same state; with a state each, a test's change to
      // `running` would never reach the panel.
      auto state = std::make_shared<State>();
      started.push_back({argv, state});
      return std::make_unique<Player>(state);
    };
  }

 private:
  // Holds nothing but the shared state: destroying it changes neither flag, so `terminated` proves
  // an explicit terminate() call.
  class Player : public PlayerProcess {
   public:
    explicit Player(std::shared_ptr<State> state) : state_(std::move(state)) {}
    bool running() override { return state_->running; }
    // The player counts as exited at once; there is no process whose end would have to be awaited.
    void terminate() override {
      state_->terminated = true;
      state_->running = false;
    }

   private:
    std::shared_ptr<State> state_;
  };
};

// Only compared with the recorded command lines: the fake starter runs nothing, so no file has to
// exist at this path.
constexpr const char* kFfplay = "/opt/ffmpeg/bin/ffplay";

// Sets up a main window whose player, dialogs and clock are scripted. SetUp() only fills the
// options; the window is built by the first call of window() or of a helper that uses it, so a
// test that needs other options changes them before that.
class WaveAreaTest : public ::testing::Test {
 protected:
  // Runs once for all tests of the fixture, which share these files and therefore must leave them
  // as they are.
  static void SetUpTestSuite() {
    media_ = new test::TempDir;
    // 2.0001 s: its length at 8000 Hz has more than two decimals.
    test::make_tone(media_->file("song.wav"), 2.0001);
    // Silence but for half a millisecond at 1.5 s, the exact middle of the 3 s: short enough to
    // end up as one loud column.
    test::make_expr_wav(media_->file("click.wav"), "if(between(t,1.5,1.5005),0.9,0)", 3.0);
    test::make_expr_wav(media_->file("silence.wav"), "0", 2.0);
    // The temporary stream is closed at the end of this statement, so the text is on disk before a
    // test opens the file. The name says mp3, the content cannot be decoded.
    std::ofstream(media_->file("broken.mp3")) << "not audio";
  }
  // The directory is deleted by hand because a static pointer holds it; clearing the pointer keeps
  // a stale one from being used.
  static void TearDownTestSuite() {
    delete media_;
    media_ = nullptr;
  }
  static std::string song(const std::string& name) { return media_->file(name); }

  // Runs before each test, on a fresh fixture object; `options_` is complete when it returns, but
  // no window exists yet.
  void SetUp() override {
    options_.reporter = std::make_shared<test::RecordingReporter>();
    options_.dialogs = dialogs_.bind();
    // Only ffplay gets the made-up path. Other tool names go to the system's locator, so they
    // resolve to what is really installed.
    options_.job_services.tools = [](std::string_view name) {
      return name == "ffplay" ? std::string(kFfplay) : system_tool_locator()(name);
    };
    options_.start_player = players_.starter();
    options_.preview_song = test::empty_preview();
    // Reads `now_` at every call: time stands still for the panel until a test assigns a new
    // value.
    options_.clock = [this] { return now_; };
    options_.update_check = [](auto) { return true; };
  }

  // Builds the window on the first call and returns the same one afterwards; changing `options_`
  // after that call is too late to count on.
  MainWindow& window() {
    if (!window_) window_ = std::make_unique<MainWindow>(options_);
    return *window_;
  }

  // Goes through window(), so the first use of the panel also builds the window.
  SongPanel& panel() { return window().song_panel(); }

  // Chooses the song and waits until its waveform is shown.
  bool load(const std::string& path) {
    // Set by the signal handler, which refers to this local variable; the connection must
    // therefore not outlive the function.
    bool shown = false;
    // Connected before the drop, so the signal cannot be missed however early it comes.
    const auto connection =
        QObject::connect(&panel(), &SongPanel::waveform_shown, [&shown] { shown = true; });
    window().on_drop({std::nullopt, {path}}, "audio");
    // Events have to be pumped here for the result to arrive; the value is false if the waveform
    // was not shown in the time pump_until allows, and callers assert on it.
    const bool done = test::pump_until([&] { return shown; });
    // Needed on the failure path as well: a late signal would otherwise write to `shown` after it
    // is gone.
    QObject::disconnect(connection);
    return done;
  }

  std::string log_text() { return window().log_pane().text().toStdString(); }

  // Splits at newlines and drops them. A final newline adds no empty entry, "a\nb\n" gives "a" and
  // "b", so back() is the last message logged.
  static std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
  }

  // Static because the suite-wide set-up and tear-down have no fixture object to keep it in.
  static test::TempDir* media_;
  test::FakeDialogs dialogs_;
  FakePlayers players_;
  // Seconds as the panel's clock reports them. Only differences matter, so tests set whatever
  // start value makes the sums easy.
  double now_ = 1000.0;
  WindowOptions options_;
  // Declared last and so destroyed first: the options hold callbacks into `players_`, `dialogs_`
  // and `now_`, which must still exist while the window closes.
  std::unique_ptr<MainWindow> window_;
};

test::TempDir* WaveAreaTest::media_ = nullptr;

// Delivers the event synchronously, so its effect can be checked on the next line. `button` is the
// one that changed, which is none for a move, and `held` the ones down. The height is fixed at 40,
// the middle line of the waveform.
void send_mouse(QWidget* target, QEvent::Type type, int x, Qt::MouseButton button, Qt::MouseButtons held) {
  const QPointF local(x, 40);
  QMouseEvent event(type, local, target->mapToGlobal(local), button, held, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &event);
}

// ---- Loading -----------------------------------------------------------------

TEST_F(WaveAreaTest, BeforeASongIsChosenTheCanvasAndPlayDoNothing) {
  auto& w = window();
  panel().wave_click(50);
  panel().wave_drag(10);
  panel().wave_release();
  panel().play_button()->click();
  // The handles' values before a song gives them a column count; none of the calls above may have
  // touched them.
  EXPECT_EQ(panel().handles(), (HandleColumns{0, 100}));
  EXPECT_FALSE(panel().dragging());
  EXPECT_EQ(w.segment_bounds().start_s, 0.0);
  EXPECT_EQ(w.segment_bounds().end_s, 60.0);
  EXPECT_TRUE(players_.started.empty());
  EXPECT_TRUE(panel().canvas()->view().peaks.empty()) << "the hint stays";
}

TEST_F(WaveAreaTest, ALoadedSongSelectsItselfWholeAtTheCanvasWidth) {
  auto& w = window();
  // Shown and laid out before the width is read, because loading takes the number of columns from
  // the canvas width of that moment.
  w.show();
  test::pump_events();
  const int canvas_width = panel().canvas()->width();
  ASSERT_TRUE(load(song("song.wav"))) << log_text();

  const std::size_t n = panel().peaks().size();
  // One column per pixel but never fewer than 200: a canvas 150 wide would still give 200 columns.
  EXPECT_EQ(n, static_cast<std::size_t>(std::max(200, canvas_width)));
  EXPECT_EQ(panel().handles(), (HandleColumns{0, static_cast<int>(n) - 1}));
  // A length is a whole number of samples, and 2.0001 s is 16000.8 of them at 8000 Hz; one and a
  // half samples leave room for that rounding.
  EXPECT_NEAR(panel().duration(), 2.0001, 1.5 / kWaveSampleRate);
  // Right after loading the end is the whole length, not rounded.
  ASSERT_NE(panel().duration(), round_two_decimals(panel().duration()));
  EXPECT_EQ(w.segment_bounds().start_s, 0.0);
  // Compared exactly on purpose: the bound must be the duration itself, not a value calculated
  // back from the last column.
  EXPECT_EQ(w.segment_bounds().end_s, panel().duration());
  EXPECT_EQ(w.settings().audio_seg_end_var, panel().duration());
  EXPECT_EQ(panel().canvas()->view().peaks, panel().peaks());
  EXPECT_EQ(*std::max_element(panel().peaks().begin(), panel().peaks().end()), 1.0);

  // Resizing keeps the columns the song was loaded with.
  w.resize(1200, 950);
  // Lets the layout react to the new window size; without it the canvas could still report its old
  // width.
  test::pump_events();
  EXPECT_NE(panel().canvas()->width(), canvas_width);
  EXPECT_EQ(panel().peaks().size(), n);

  // A new song replaces everything and selects itself whole again.
  panel().wave_click(0);
  // No release follows, so the next song arrives in the middle of a drag and has to reset a start
  // handle that really was moved.
  panel().wave_drag(40);
  ASSERT_TRUE(load(song("click.wav")));
  EXPECT_NEAR(panel().duration(), 3.0, 1e-9);
  EXPECT_EQ(panel().handles(), (HandleColumns{0, static_cast<int>(panel().peaks().size()) - 1}));
  EXPECT_EQ(w.segment_bounds().start_s, 0.0);
  EXPECT_EQ(w.segment_bounds().end_s, panel().duration());
}

TEST_F(WaveAreaTest, PeaksOfGeneratedSongs) {
  ASSERT_TRUE(load(song("silence.wav")));
  // NaN is not equal to 0.0, so this also fails if the peaks were divided by a loudest peak of
  // zero.
  EXPECT_TRUE(std::all_of(panel().peaks().begin(), panel().peaks().end(), [](double p) { return p == 0.0; }));

  ASSERT_TRUE(load(song("click.wav")));
  const auto& peaks = panel().peaks();
  const auto loudest = std::max_element(peaks.begin(), peaks.end());
  // The click is recorded at 0.9 and still shows as exactly 1.0: peaks are scaled to the loudest
  // one. The count proves that a single column holds it.
  EXPECT_EQ(std::count(peaks.begin(), peaks.end(), 1.0), 1);
  const int at = static_cast<int>(loudest - peaks.begin());
  // One column of slack, because the middle of the song falls between two columns when their
  // number is even: with 200 columns it is at 99.5.
  EXPECT_NEAR(at, *time_column(1.5, peaks.size(), panel().duration()), 1);
  // The resampler's ringing stays well below the click itself.
  for (std::size_t x = 0; x < peaks.size(); ++x) {
    if (static_cast<int>(x) != at) {
      EXPECT_LT(peaks[x], 0.5) << x;
    }
  }
}

TEST_F(WaveAreaTest, ASongThatCannotBeDecodedIsLoggedAndChangesNothing) {
  auto& w = window();
  ASSERT_TRUE(load(song("song.wav")));
  panel().wave_click(0);
  // Moves the selection away from the whole song, so that keeping it can be told from resetting
  // it.
  panel().wave_drag(30);
  panel().wave_release();
  // A copy, not a reference: comparing the panel's peaks with themselves would prove nothing.
  const auto peaks = panel().peaks();
  const auto handles = panel().handles();
  const SegmentBounds segment = w.segment_bounds();

  // Not load(), which waits for a waveform to be shown; here the only sign that decoding is over
  // is the line in the log.
  w.on_drop({std::nullopt, {song("broken.mp3")}}, "audio");
  ASSERT_TRUE(test::pump_until([&] { return log_text().find("Waveform error: ") != std::string::npos; }));
  EXPECT_EQ(w.settings().audio_path, song("broken.mp3")) << "the song stays chosen";
  EXPECT_TRUE(panel().decode_error().has_value()) << "and Generate refuses it";
  EXPECT_EQ(panel().peaks(), peaks);
  EXPECT_EQ(panel().handles(), handles);
  EXPECT_EQ(w.segment_bounds().start_s, segment.start_s);
  EXPECT_EQ(w.segment_bounds().end_s, segment.end_s);
  const auto all = lines(log_text());
  const auto error = std::find_if(
      all.begin(), all.end(), [](const std::string& line) { return line.starts_with("Waveform error: "); });
  ASSERT_NE(error, all.end());
  EXPECT_NE(error->find("broken.mp3"), std::string::npos) << *error;
}

// ---- Handles -----------------------------------------------------------------

TEST_F(WaveAreaTest, HandlesFollowPressDragAndReleaseAndWriteTheSegment) {
  auto& w = window();
  ASSERT_TRUE(load(song("song.wav")));
  const std::size_t n = panel().peaks().size();
  const int last = static_cast<int>(n) - 1;
  const double duration = panel().duration();
  // Checks one pair of columns everywhere it shows: the handles, the window's bounds, the stored
  // settings and the canvas. The times are compared exactly, so the panel must round column_time()
  // to two decimals just as done here.
  const auto expect_segment = [&](int start, int end) {
    EXPECT_EQ(panel().handles(), (HandleColumns{start, end}));
    EXPECT_EQ(w.segment_bounds().start_s, round_two_decimals(column_time(start, n, duration)));
    EXPECT_EQ(w.segment_bounds().end_s, round_two_decimals(column_time(end, n, duration)));
    EXPECT_EQ(w.settings().audio_seg_start_var, w.segment_bounds().start_s);
    EXPECT_EQ(w.settings().audio_seg_end_var, w.segment_bounds().end_s);
    EXPECT_EQ(panel().canvas()->view().handles, panel().handles());
  };

  // Columns a quarter and three quarters in, an even distance apart.
  const int a = static_cast<int>(n) / 4;
  // Adding an even number to `a` makes the middle a whole column: with 200 columns a is 50, b is
  // 150 and the middle is 100.
  const int b = a + 2 * (static_cast<int>(n) / 4);
  const int middle = (a + b) / 2;

  // A press alone moves nothing.
  panel().wave_click(10);
  EXPECT_EQ(panel().dragging(), WaveHandle::start);
  // Still the unrounded duration, because the bounds are written by the drag and not by the press.
  EXPECT_EQ(w.segment_bounds().end_s, duration);
  panel().wave_drag(a);
  expect_segment(a, last);  // both bounds are rewritten, the end now rounded
  panel().wave_release();
  panel().wave_drag(5);  // no handle chosen
  expect_segment(a, last);

  // The press takes the nearer handle, here the end handle it lands on.
  panel().wave_click(last);
  panel().wave_drag(b);
  panel().wave_release();
  expect_segment(a, b);

  panel().wave_click(middle);  // halfway: the end handle
  EXPECT_EQ(panel().dragging(), WaveHandle::end);
  panel().wave_drag(5);  // stops 5 columns after the start
  panel().wave_release();
  // With 200 columns the end was asked to go from 150 to 5, left of the start at 50, and stops at
  // 55.
  expect_segment(a, a + 5);

  panel().wave_click(a - 10);
  // The press at a - 10 took the start handle. Its limit is the end minus 5, which is `a` again,
  // so the segment comes out unchanged.
  panel().wave_drag(b + 40);  // stops 5 columns before the end
  panel().wave_release();
  expect_segment(a, a + 5);

  panel().wave_click(a + 7);
  // The press was 7 columns from the start and 2 from the end, so the end handle moves; it is held
  // at the last column.
  panel().wave_drag(static_cast<int>(n) + 50);  // past the right edge
  panel().wave_release();
  expect_segment(a, last);
  EXPECT_EQ(w.segment_bounds().end_s, round_two_decimals(duration));
}

TEST_F(WaveAreaTest, TheCanvasHandsOnLeftButtonPressesDragsAndReleases) {
  ASSERT_TRUE(load(song("song.wav")));
  QWidget* canvas = panel().canvas();
  // Column 3 is next to the start handle at 0, so the press takes that one.
  send_mouse(canvas, QEvent::MouseButtonPress, 3, Qt::LeftButton, Qt::LeftButton);
  send_mouse(canvas, QEvent::MouseMove, 60, Qt::NoButton, Qt::LeftButton);
  // A second move within the same press: the handle has to follow each move, not just the first.
  send_mouse(canvas, QEvent::MouseMove, 80, Qt::NoButton, Qt::LeftButton);
  EXPECT_EQ(panel().handles()[0], 80);
  send_mouse(canvas, QEvent::MouseButtonRelease, 80, Qt::LeftButton, Qt::NoButton);
  EXPECT_FALSE(panel().dragging());

  // The right button and moves without a held button do nothing.
  send_mouse(canvas, QEvent::MouseButtonPress, 3, Qt::RightButton, Qt::RightButton);
  EXPECT_FALSE(panel().dragging());
  send_mouse(canvas, QEvent::MouseMove, 30, Qt::NoButton, Qt::NoButton);
  EXPECT_EQ(panel().handles()[0], 80);
}

// ---- Drawing -----------------------------------------------------------------

QImage draw(const WaveView& view, int width = 300) {
  QImage image(width, kWaveHeight, QImage::Format_RGB32);
  // A colour to stand out: a pixel that paint_wave leaves untouched stays magenta instead of
  // passing for background.
  image.fill(Qt::magenta);
  QPainter painter(&image);
  paint_wave(painter, view, image.rect());
  return image;
}

// The conversion makes the colour opaque, so it can be compared directly with opaque colours.
QColor pixel(const QImage& image, int x, int y) { return QColor(image.pixel(x, y)); }

TEST(WaveDrawing, PeaksPlayheadShadingHandlesAndLabelsInThatOrder) {
  WaveView view;
  view.peaks.assign(300, 1.0);
  // The silent and the half peak lie between the playhead at 150 and the end handle at 240, where
  // neither the played colour nor the shading gets in the way.
  view.peaks[200] = 0.0;
  view.peaks[210] = 0.5;
  view.handles = {60, 240};
  view.duration = 299.0;  // one second per column
  view.playhead = 150;
  const QImage image = draw(view);

  EXPECT_EQ(pixel(image, 100, 40), theme::kWavePlayed) << "left of the playhead: played";
  EXPECT_EQ(pixel(image, 180, 40), theme::kWavePeak);
  EXPECT_EQ(pixel(image, 180, 2), theme::kWavePeak) << "a full peak reaches 40 - 38";
  EXPECT_EQ(pixel(image, 180, 78), theme::kWavePeak);
  EXPECT_EQ(pixel(image, 180, 1), theme::kWaveBackground);
  EXPECT_EQ(pixel(image, 180, 79), theme::kWaveBackground);
  // A peak of 0 is a line of no height on the middle line; half a peak reaches 40 - 19.
  EXPECT_EQ(pixel(image, 200, 39), theme::kWaveBackground);
  EXPECT_EQ(pixel(image, 200, 41), theme::kWaveBackground);
  EXPECT_EQ(pixel(image, 210, 21), theme::kWavePeak);
  EXPECT_EQ(pixel(image, 210, 20), theme::kWaveBackground);

  // The playhead: white, 2 pixels on and 2 off, over the peaks.
  EXPECT_EQ(pixel(image, 150, 44), QColor(Qt::white));
  // The dashes start at the top edge with a period of 4 rows: 44 is a multiple of 4, so rows 44
  // and 45 are drawn, 46 and 47 are gaps.
  EXPECT_EQ(pixel(image, 150, 45), QColor(Qt::white));
  EXPECT_EQ(pixel(image, 150, 46), theme::kWavePeak);
  EXPECT_EQ(pixel(image, 150, 47), theme::kWavePeak);

  // Outside the segment every other pixel is black, over the peaks.
  for (const int x : {20, 270}) {
    const QColor a = pixel(image, x, 50);
    const QColor b = pixel(image, x + 1, 50);
    // Two neighbours are looked at because it does not matter which of them is black, only that
    // exactly one is.
    EXPECT_TRUE((a == Qt::black) != (b == Qt::black)) << x;
    // The pixel that is not black must still show the peak under it, in the played colour at 20
    // and the plain one at 270.
    EXPECT_TRUE(a == Qt::black || a == theme::kWavePlayed || a == theme::kWavePeak) << x;
  }
  // Between the handles neither of two neighbours is black, so there is no shading inside the
  // segment.
  EXPECT_NE(pixel(image, 120, 50), QColor(Qt::black));
  EXPECT_NE(pixel(image, 121, 50), QColor(Qt::black));

  // Handles, 3 wide, over the shading.
  for (const int x : {59, 60, 61}) EXPECT_EQ(pixel(image, x, 60), theme::kStartHandle) << x;
  for (const int x : {239, 240, 241}) EXPECT_EQ(pixel(image, x, 60), theme::kEndHandle) << x;
}

// Over the peaks, in the markers' colours: a red tick per beat, a yellow line
// and tick per bar start, a green line per section with its mood, a light
// tick at the top per cut; ticks too close for the width thin out.
TEST(WaveDrawing, BeatsBarsSectionsAndCutsInTheMarkersColours) {
  WaveView view;
  // Silent peaks, so that nothing but the marks stands out from the background.
  view.peaks.assign(300, 0.0);
  // The whole song is selected, which leaves no shaded part to cover the marks.
  view.handles = {0, 299};
  view.duration = 299.0;  // one second per column
  // Beats fall on every bar start too: column 25 has only a beat, column 40 a beat and a bar,
  // where the bar's colour must win.
  for (int t = 0; t < 300; t += 5) view.marks.beats.push_back(t);
  for (int t = 0; t < 300; t += 20) view.marks.bars.push_back(t);
  view.marks.sections = {{0.0, "calm"}, {150.0, "energetic"}};
  view.marks.cuts = {55.0, 165.0};
  const QImage image = draw(view);

  EXPECT_EQ(pixel(image, 25, kWaveHeight - 1), theme::kSubdivisionMarker) << "a beat inside a bar";
  EXPECT_EQ(pixel(image, 25, kWaveHeight - 10), theme::kWaveBackground) << "beat ticks are short";
  EXPECT_EQ(pixel(image, 40, kWaveHeight - 1), theme::kBarMarker) << "a bar start";
  EXPECT_EQ(pixel(image, 40, kWaveHeight - 10), theme::kBarMarker) << "bar ticks are longer";
  // The line is blended with the background, so its exact colour is not tested, only that it
  // differs and leans to yellow, with more red than blue.
  const QColor bar_line = pixel(image, 40, 30);
  EXPECT_NE(bar_line, theme::kWaveBackground) << "bars run the full height, faintly";
  EXPECT_GT(bar_line.red(), bar_line.blue());
  const QColor section_line = pixel(image, 150, 30);
  // The pen may put the line on either side of the column's edge, so both neighbouring pixels are
  // accepted.
  EXPECT_TRUE(section_line == theme::kSectionMarker || pixel(image, 149, 30) == theme::kSectionMarker);
  EXPECT_EQ(pixel(image, 55, 2), theme::kCutTick);
  EXPECT_EQ(pixel(image, 55, 30), theme::kWaveBackground) << "cut ticks stay at the top";
  // Each mood beside its line, in green.
  for (const int left : {2, 152}) {
    const QRect label(left, 40, 60, 30);
    int green = 0;
    for (int y = label.top(); y <= label.bottom(); ++y) {
      for (int x = label.left(); x <= label.right(); ++x) {
        const QColor c = pixel(image, x, y);
        // Smoothed text has no single colour; a pixel counts as green when that channel leads both
        // others by more than 40.
        green += c.green() > c.red() + 40 && c.green() > c.blue() + 40 ? 1 : 0;
      }
    }
    // A low bar, since the number of pixels depends on the font; it only proves that text is
    // there, beside the lines at 0 and at 150.
    EXPECT_GT(green, 10) << left;
  }

  // A beat a column apart: no beat ticks; bars two columns apart: every other one.
  view.marks = {};
  for (int t = 0; t < 300; ++t) view.marks.beats.push_back(t);
  for (int t = 0; t < 300; t += 2) view.marks.bars.push_back(t);
  const QImage dense = draw(view);
  int red = 0;
  // Leaves out the first and last column, where the handles are drawn.
  for (int x = 1; x < 299; ++x) red += pixel(dense, x, kWaveHeight - 1) == theme::kSubdivisionMarker ? 1 : 0;
  EXPECT_EQ(red, 0);
  EXPECT_EQ(pixel(dense, 40, kWaveHeight - 1), theme::kBarMarker);
  // Of the bars at 40, 42 and 44 the middle one is dropped, which leaves 4 columns between ticks.
  EXPECT_EQ(pixel(dense, 42, kWaveHeight - 1), theme::kWaveBackground);
  EXPECT_EQ(pixel(dense, 44, kWaveHeight - 1), theme::kBarMarker);
}

// Pixels in `area` that are not the background, and of those the ones whose
// `dominant` channel (1 green, 0 red) leads the other: text is drawn
// smoothed, so its edges are blends of its colour and the grey background.
std::pair<int, int> text_pixels(const QImage& image, QRect area, int dominant) {
  int drawn = 0;
  int tinted = 0;
  // QRect's bottom() and right() are the last row and column inside it, hence the <=.
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      const QColor c = pixel(image, x, y);
      // Black is the shading outside the segment, not text.
      if (c == theme::kWaveBackground || c == Qt::black) continue;
      ++drawn;
      const int lead = dominant == 1 ? c.green() - c.red() : c.red() - c.green();
      // Any lead counts, however small, so even the faintest edge pixels of a label are included.
      tinted += lead > 0 ? 1 : 0;
    }
  }
  return {drawn, tinted};
}

TEST(WaveDrawing, TimeLabelsBesideTheirHandles) {
  WaveView view;
  // A peak of 0.3 reaches about 11 rows up from the middle at 40, to about row 29, well below the
  // rows 0 to 16 that the labels are looked for in.
  view.peaks.assign(300, 0.3);  // low peaks leave the top rows to the labels
  // At one second per column these are 60 s and 240 s, the "1:00" and "4:00" below.
  view.handles = {60, 240};
  view.duration = 299.0;
  const QImage image = draw(view);
  // "1:00" starts 4 right of the start handle; "4:00" ends 4 left of the end handle.
  const auto [start_drawn, start_green] = text_pixels(image, QRect(63, 0, 50, 17), 1);
  EXPECT_GT(start_green, 10);
  EXPECT_EQ(start_green, start_drawn) << "all in the start handle's green";
  // Columns 188 to 237, just short of the end handle, which covers 239 to 241 and would be counted
  // as text.
  const auto [end_drawn, end_red] = text_pixels(image, QRect(188, 0, 50, 17), 0);
  EXPECT_GT(end_red, 10);
  EXPECT_EQ(end_red, end_drawn) << "all in the end handle's red";
  // This area is shaded; text_pixels skips the black pixels, so 0 means that there is only shading
  // over background.
  EXPECT_EQ(text_pixels(image, QRect(0, 0, 58, 17), 1).first, 0) << "nothing left of the start handle";
  EXPECT_EQ(text_pixels(image, QRect(243, 0, 57, 17), 0).first, 0) << "nothing right of the end handle";
  EXPECT_EQ(text_pixels(image, QRect(115, 0, 70, 17), 1).first, 0) << "nothing in between";
}

TEST(WaveDrawing, WithoutAPlayheadEverythingIsBlueAndWithoutPeaksOnlyTheHint) {
  WaveView view;
  view.peaks.assign(300, 1.0);
  view.handles = {0, 299};
  view.duration = 10.0;
  const QImage plain = draw(view);
  EXPECT_EQ(pixel(plain, 10, 40), theme::kWavePeak);
  EXPECT_EQ(pixel(plain, 150, 40), theme::kWavePeak);

  // A default view has no peaks, which is what makes paint_wave write the hint.
  const QImage hint = draw(WaveView{});
  EXPECT_EQ(pixel(hint, 5, 5), theme::kWaveBackground);
  EXPECT_EQ(pixel(hint, 295, 75), theme::kWaveBackground);
  int grey = 0;
  for (int x = 10; x < 250; ++x) {
    // Counts every pixel that is not background; the hint's shape depends on the font, so one is
    // enough.
    for (int y = 30; y < 50; ++y) grey += pixel(hint, x, y) != theme::kWaveBackground ? 1 : 0;
  }
  EXPECT_GT(grey, 0) << "the hint is written at (10, 40)";
}

TEST_F(WaveAreaTest, TheTypedBoundsShowTheSegmentAndMoveTheirHandles) {
  auto& w = window();
  QDoubleSpinBox* start = panel().start_field();
  QDoubleSpinBox* end = panel().end_field();
  EXPECT_EQ(start->value(), 0.0);
  EXPECT_EQ(end->value(), 60.0);
  // Before a song is loaded a typed bound is the segment Play uses.
  end->setValue(12.5);
  EXPECT_EQ(w.segment_bounds().end_s, 12.5);
  // The end is 12.5 by now, so a start of 20 is cut back to 12.5 and the segment becomes empty
  // rather than reversed.
  start->setValue(20.0);
  EXPECT_EQ(w.segment_bounds().start_s, 12.5) << "never after the end";

  ASSERT_TRUE(load(song("click.wav")));  // 3 s
  const std::size_t n = panel().peaks().size();
  const double duration = panel().duration();
  EXPECT_EQ(start->value(), 0.0);
  EXPECT_EQ(end->value(), 3.0) << "the loaded song, whole";

  start->setValue(1.25);
  // The segment keeps the typed time as it is; only the handle goes to a column, so the two may
  // differ by a fraction of a column.
  EXPECT_EQ(w.segment_bounds().start_s, 1.25);
  EXPECT_EQ(panel().handles()[0], *time_column(1.25, n, duration));
  end->setValue(2.5);
  EXPECT_EQ(w.segment_bounds().end_s, 2.5);
  EXPECT_EQ(panel().handles()[1], *time_column(2.5, n, duration));
  EXPECT_EQ(panel().canvas()->view().handles, panel().handles());

  // Past the other handle the bound stops where its handle stops.
  start->setValue(2.9);
  // The end handle stays where 2.5 s put it, and the start may come no closer than the smallest
  // gap.
  const int stopped = panel().handles()[1] - kMinHandleGap;
  EXPECT_EQ(panel().handles()[0], stopped);
  // Once stopped, the bound is the time of the handle's column and no longer the typed 2.9, and
  // the field is corrected to match.
  EXPECT_EQ(w.segment_bounds().start_s, round_two_decimals(column_time(stopped, n, duration)));
  EXPECT_EQ(start->value(), w.segment_bounds().start_s);

  // A drag shows in the fields.
  panel().wave_click(static_cast<int>(n) - 1);
  // A drag to the pressed column is not idle: the press moves nothing, and this call brings the
  // end handle from 2.5 s to the last column.
  panel().wave_drag(static_cast<int>(n) - 1);
  panel().wave_release();
  EXPECT_EQ(end->value(), round_two_decimals(duration));
}

TEST_F(WaveAreaTest, KeysMoveTheSelectedHandle) {
  auto& w = window();
  QWidget* canvas = panel().canvas();
  QTest::keyClick(canvas, Qt::Key_Right);
  EXPECT_EQ(panel().handles(), (HandleColumns{0, 100})) << "no song: nothing moves";

  ASSERT_TRUE(load(song("song.wav")));
  const std::size_t n = panel().peaks().size();
  const int last = static_cast<int>(n) - 1;
  // Keys need a selected handle before any press; after loading it is the start handle.
  EXPECT_EQ(panel().selected_handle(), WaveHandle::start);
  QTest::keyClick(canvas, Qt::Key_Right);
  QTest::keyClick(canvas, Qt::Key_Right);
  EXPECT_EQ(panel().handles(), (HandleColumns{2, last}));
  // With Shift a step is 10 columns instead of 1, so 2 becomes 12.
  QTest::keyClick(canvas, Qt::Key_Right, Qt::ShiftModifier);
  EXPECT_EQ(panel().handles(), (HandleColumns{12, last}));
  QTest::keyClick(canvas, Qt::Key_Left, Qt::ShiftModifier);
  QTest::keyClick(canvas, Qt::Key_Left, Qt::ShiftModifier);
  // From 12 the first step goes to 2, the second would go to -8 and stops at 0.
  EXPECT_EQ(panel().handles(), (HandleColumns{0, last})) << "kept within the waveform";
  EXPECT_EQ(w.segment_bounds().start_s, 0.0);

  // Space switches to the other handle without moving either.
  QTest::keyClick(canvas, Qt::Key_Space);
  EXPECT_EQ(panel().selected_handle(), WaveHandle::end);
  QTest::keyClick(canvas, Qt::Key_Left);
  EXPECT_EQ(panel().handles(), (HandleColumns{0, last - 1}));
  EXPECT_EQ(w.segment_bounds().end_s, round_two_decimals(column_time(last - 1, n, panel().duration())));
  EXPECT_EQ(panel().end_field()->value(), w.segment_bounds().end_s);

  // A press selects the handle it moves.
  panel().wave_click(3);
  panel().wave_release();
  EXPECT_EQ(panel().selected_handle(), WaveHandle::start);
  // The press at 3 only selected the start handle, which is still at 0, so three steps of 10 end
  // at 30.
  for (int i = 0; i < 3; ++i) QTest::keyClick(canvas, Qt::Key_Right, Qt::ShiftModifier);
  EXPECT_EQ(panel().handles(), (HandleColumns{30, last - 1}));
}

// ---- Preview -----------------------------------------------------------------

// Closing the window ends a playing preview: ffplay does not play on.
TEST_F(WaveAreaTest, ClosingTheWindowStopsThePreview) {
  auto& w = window();
  ASSERT_TRUE(load(song("song.wav")));
  panel().play_button()->click();
  // An assertion that ends the test, because the lines below index into the list.
  ASSERT_EQ(players_.started.size(), 1U);
  EXPECT_FALSE(players_.started[0].state->terminated);
  w.close();
  // Readable although the panel has let go of its player: the record shares the state.
  EXPECT_TRUE(players_.started[0].state->terminated);
  EXPECT_EQ(panel().player(), nullptr);
}

TEST_F(WaveAreaTest, PlayStopAndPlayWhilePlaying) {
  auto& w = window();
  ASSERT_TRUE(load(song("song.wav")));
  w.set_segment_bounds({0.5, 1.75});
  const std::string path = song("song.wav");
  // Gives an optional, like the playhead it is compared with, so a missing playhead fails the
  // comparison instead of being dereferenced.
  const auto column = [&](double t) { return time_column(t, panel().peaks().size(), panel().duration()); };

  // Set before the click, since the position is counted from the clock's value at the start of the
  // player.
  now_ = 100.0;
  panel().play_button()->click();
  ASSERT_EQ(players_.started.size(), 1U);
  // ffplay's -t takes a length, not an end: 1.75 - 0.5 = 1.25. Below, argv[2] is the start and
  // argv[4] this length.
  EXPECT_EQ(players_.started[0].argv,
            (Args{kFfplay, "-ss", "0.5", "-t", "1.25", "-autoexit", "-nodisp", "-loglevel", "quiet", path}));
  EXPECT_EQ(panel().play_time(), 0.5);
  EXPECT_EQ(panel().canvas()->view().playhead, column(0.5));

  // The timer moves the playhead by the clock.
  now_ = 100.5;
  // 0.5 plus the half second that passed. The times here are binary fractions, so comparing with
  // == is exact.
  ASSERT_TRUE(test::pump_until([&] { return panel().play_time() == 1.0; }, std::chrono::seconds(5)));
  EXPECT_EQ(panel().canvas()->view().playhead, column(1.0));

  // Play while playing: the first player ends and the next one goes on from there.
  now_ = 100.625;
  // The click reads the clock itself, without waiting for a tick: 0.5 + 0.625 = 1.125, which
  // leaves 1.75 - 1.125 = 0.625 to play.
  panel().play_button()->click();
  ASSERT_EQ(players_.started.size(), 2U);
  EXPECT_TRUE(players_.started[0].state->terminated);
  EXPECT_EQ(players_.started[1].argv[2], "1.125");
  EXPECT_EQ(players_.started[1].argv[4], "0.625");

  // Stop keeps the position for one tick; the handles and segment stay.
  now_ = 100.875;
  const auto handles = panel().handles();
  panel().stop_button()->click();
  EXPECT_TRUE(players_.started[1].state->terminated);
  EXPECT_FALSE(panel().player());
  // The second player began at 1.125 when the clock read 100.625; a quarter second later that is
  // 1.375.
  EXPECT_EQ(panel().resume_at(), 1.375);
  EXPECT_EQ(panel().canvas()->view().playhead, column(1.375));
  EXPECT_EQ(w.segment_bounds().start_s, 0.5);
  EXPECT_EQ(w.segment_bounds().end_s, 1.75);
  EXPECT_EQ(panel().handles(), handles);
  // The tick after the stop clears the position, and the playhead goes with it.
  ASSERT_TRUE(test::pump_until([&] { return !panel().resume_at(); }, std::chrono::seconds(5)));
  EXPECT_EQ(panel().canvas()->view().playhead, std::nullopt);

  // A later Play starts at the segment's start again.
  panel().play_button()->click();
  ASSERT_EQ(players_.started.size(), 3U);
  EXPECT_EQ(players_.started[2].argv[2], "0.5");

  // The player ends by itself: the next tick forgets it and draws no playhead.
  players_.started[2].state->running = false;
  ASSERT_TRUE(test::pump_until([&] { return !panel().player(); }, std::chrono::seconds(5)));
  EXPECT_FALSE(panel().resume_at());
  EXPECT_EQ(panel().canvas()->view().playhead, std::nullopt);
  // The panel only let go of the player; one that has already exited is not terminated.
  EXPECT_FALSE(players_.started[2].state->terminated);
}

TEST_F(WaveAreaTest, ThePlayheadStopsAtTheSegmentEndAndStopThenKeepsNoPosition) {
  auto& w = window();
  ASSERT_TRUE(load(song("song.wav")));
  w.set_segment_bounds({0.25, 1.0});
  now_ = 50.0;
  // Starts at 0.25 with the clock at 50, so 0.75 s later the playhead is at the end, 1.0.
  panel().play_segment();
  now_ = 50.75;  // the segment's end
  ASSERT_TRUE(test::pump_until([&] { return panel().play_time() == 1.0; }, std::chrono::seconds(5)));
  now_ = 51.5;
  // Here the wait is meant to run its full second: were there another tick, the clock at 51.5
  // would change the play time.
  EXPECT_FALSE(test::pump_until([&] { return panel().play_time() != 1.0; }, std::chrono::seconds(1)))
      << "no more ticks, although the player still runs";
  ASSERT_TRUE(panel().player());

  panel().stop_segment();
  // Stop reads the clock too: 0.25 + 1.5 = 1.75 lies beyond the end at 1.0, so no position is
  // kept.
  EXPECT_FALSE(panel().resume_at()) << "stopped past the end: nothing to resume";
  EXPECT_TRUE(players_.started[0].state->terminated);
}

TEST_F(WaveAreaTest, PlayUsesTheSegmentAsItStandsWhenNoWaveformLoaded) {
  auto& w = window();
  w.on_drop({std::nullopt, {song("broken.mp3")}}, "audio");
  // No wait for the decoder: the segment is still the default 0 to 60 s, and playing needs no
  // waveform.
  panel().play_segment();
  ASSERT_EQ(players_.started.size(), 1U);
  // Whole seconds are written with one decimal, "0.0" and "60.0".
  EXPECT_EQ(players_.started[0].argv, (Args{kFfplay, "-ss", "0.0", "-t", "60.0", "-autoexit", "-nodisp",
                                            "-loglevel", "quiet", song("broken.mp3")}));

  // An end not after the start plays 5 s from the start.
  w.set_segment_bounds({12.0, 12.0});
  panel().play_segment();
  ASSERT_EQ(players_.started.size(), 2U);
  EXPECT_EQ(players_.started[1].argv[2], "12.0");
  EXPECT_EQ(players_.started[1].argv[4], "5.0");
}

TEST_F(WaveAreaTest, APlayerThatCannotStartIsLoggedAndDrawsNoPlayhead) {
  ASSERT_TRUE(load(song("song.wav")));
  // The window exists already; the starter looks at the flag when Play calls it.
  players_.fail = true;
  panel().play_button()->click();
  EXPECT_FALSE(panel().player());
  EXPECT_EQ(panel().canvas()->view().playhead, std::nullopt);
  const auto all = lines(log_text());
  // The starter's exception ends up as the last line of the log, after the prefix, and does not
  // leave the click handler.
  EXPECT_EQ(all.back(), std::string("Play error: cannot start \"") + kFfplay + "\": No such file");
}

// The real ffplay, with SDL's silent audio driver: it plays the stretch
// without a window and ends by itself.
TEST_F(WaveAreaTest, TheRealPlayerPlaysTheStretchAndEndsByItself) {
  ::setenv("SDL_AUDIODRIVER", "dummy", 1);
  // Replaces the scripted parts that SetUp() put in; this has to come before window() builds the
  // window from the options.
  options_.start_player = system_player_starter();
  options_.clock = steady_seconds();
  // Past the ffplay stand-in that CTest puts first on PATH.
  options_.job_services.tools = [](std::string_view name) {
    // Starts from the system's own search and changes only the PATH it looks through.
    ToolSearch search = system_tool_search();
    search.path_env = test::path_without_stand_ins();
    return ff_tool(name, search);
  };
  auto& real = window();
  ASSERT_TRUE(load(song("song.wav")));
  real.set_segment_bounds({0.5, 1.1});
  const auto started = std::chrono::steady_clock::now();
  real.song_panel().play_segment();
  ASSERT_TRUE(real.song_panel().player()) << log_text();
  EXPECT_TRUE(real.song_panel().player()->running());
  // Polls the player itself. The panel still holds it after it exits because the ticks end once
  // the clock passes the segment's end, as tested above with the scripted player.
  ASSERT_TRUE(
      test::pump_until([&] { return real.song_panel().player() && !real.song_panel().player()->running(); },
                       std::chrono::seconds(20)));
  const double played = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // Less than the full 0.6 s, to leave room for timing; a player that rejected its command line
  // would be gone far sooner.
  EXPECT_GE(played, 0.5) << "it played the 0.6 s stretch instead of refusing its arguments";
  // A missing play time counts as 0.0 and fails the check; a larger value than 0.5 shows that the
  // playhead left the segment's start.
  EXPECT_GT(real.song_panel().play_time().value_or(0.0), 0.5);
  // Stopping a player that has already ended must still make the panel let go of it.
  real.song_panel().stop_segment();
  EXPECT_FALSE(real.song_panel().player());
}

}  // namespace
}  // namespace kestrun
