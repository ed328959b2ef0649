// The beat grid on the waveform, offscreen: the song's preview on a
// background thread, the grid it draws, the corrections made with the
// buttons and on the canvas, and a job that cuts on the corrected grid.

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "pipeline/generation_job.h"
#include "qt_test_support.h"
#include "support/test_support.h"
#include "ui/log_pane.h"
#include "ui/main_window.h"
#include "ui/settings_panel.h"
#include "ui/song_panel.h"
#include "ui/wave_canvas.h"

namespace kestrun {
namespace {

std::string grid_text(const QString& text) { return text.toStdString(); }

// A ten-second song as the scripted preview hears it: a beat every half
// second from 0.25 s, the tracker's downbeats on the second beat of every
// four, and two sections.
SongPreview scripted_preview(const std::string& song, double first_beat = 0.25) {
  SongPreview preview;
  preview.song = song;
  preview.duration_s = 10.0;
  for (double t = first_beat; t < 10.0; t += 0.5) preview.grid_beat_times.push_back(t);
  preview.detected_beat_times = preview.grid_beat_times;
  for (std::size_t i = 1; i < preview.grid_beat_times.size(); i += 4) {
    preview.downbeat_times.push_back(preview.grid_beat_times[i]);
  }
  preview.tracked_downbeats = true;
  preview.beat_model = "scripted";
  preview.sections = {{0.0, 5.0, "calm", 0.8, {}}, {5.0, 10.0, "energetic", 0.7, {}}};
  return preview;
}

class BeatGridWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    options_.decode_song = [](const std::string&) {
      AudioSignal tone;
      tone.sample_rate = kWaveSampleRate;
      tone.samples.assign(10 * kWaveSampleRate, 0.5F);
      return tone;
    };
    options_.preview_song = [](const GenerationSettings& settings) {
      return scripted_preview(*settings.audio_path);
    };
    options_.update_check = [](auto) { return true; };
    options_.screen_area = [](const QWidget&) { return QSize(1920, 1080); };
  }
  void TearDown() override {
    if (window_) {
      EXPECT_TRUE(test::pump_until([&] { return !window_->background_work_running(); }));
    }
  }

  MainWindow& window() {
    if (!window_) window_ = std::make_unique<MainWindow>(options_);
    return *window_;
  }
  SongPanel& panel() { return window().song_panel(); }
  std::string log_text() { return grid_text(window().log_pane().text()); }

  // Chooses the song and waits until its preview is drawn or has failed.
  bool choose(const std::string& song) {
    bool done = false;
    const auto connection = QObject::connect(&panel(), &SongPanel::beat_preview_done, [&] { done = true; });
    window().on_drop({std::nullopt, {song}}, "audio");
    const bool finished = test::pump_until([&] { return done; });
    QObject::disconnect(connection);
    return finished;
  }

  // The canvas column of a time, as the panel maps it.
  int column_of(double t) { return *time_column(t, panel().peaks().size(), panel().duration()); }

  WindowOptions options_;
  std::unique_ptr<MainWindow> window_;
  test::TempDir dir_;
};

TEST_F(BeatGridWindow, ThePreviewDrawsBeatsBarsSectionsAndTheTempoFollowingTheTimeSignature) {
  ASSERT_TRUE(choose(dir_.file("song.wav")));
  const WaveMarks& marks = panel().canvas()->view().marks;
  const SongPreview expected = scripted_preview(dir_.file("song.wav"));
  EXPECT_EQ(marks.beats, expected.grid_beat_times);
  EXPECT_EQ(marks.bars, (std::vector<double>{0.25, 2.25, 4.25, 6.25, 8.25}));
  ASSERT_EQ(marks.sections.size(), 2u);
  EXPECT_EQ(marks.sections[1].start, 5.0);
  EXPECT_EQ(grid_text(marks.sections[1].label), "energetic");
  EXPECT_EQ(grid_text(panel().tempo_label()->text()), "120.0 BPM, 4/4");
  EXPECT_TRUE(panel().downbeats_button()->isEnabled()) << "the tracker gave downbeats";

  auto* signature = qobject_cast<QComboBox*>(window().settings_panel().control("ts_var"));
  ASSERT_NE(signature, nullptr);
  signature->setCurrentText("3/4");
  EXPECT_EQ(grid_text(panel().tempo_label()->text()), "120.0 BPM, 3/4");
  EXPECT_EQ(panel().canvas()->view().marks.bars,
            (std::vector<double>{0.25, 1.75, 3.25, 4.75, 6.25, 7.75, 9.25}));
  // The job's log says nothing of a preview that went well.
  EXPECT_EQ(log_text().find("Beat grid"), std::string::npos) << log_text();
}

// Each press changes the song's corrections, the grid follows at once, and
// the settings of a run carry them.
TEST_F(BeatGridWindow, TheButtonsCorrectTheGridAtOnce) {
  ASSERT_TRUE(choose(dir_.file("song.wav")));
  SongPanel& song = panel();
  const auto beats = [&] { return song.canvas()->view().marks.beats.size(); };
  const auto label = [&] { return grid_text(song.tempo_label()->text()); };
  ASSERT_EQ(beats(), 20u);

  const struct {
    const char* press;
    QPushButton* button;
    std::size_t beats;
    const char* tempo;
    TempoScale scale;
    BeatShift shift;
  } steps[] = {
      {"×2", song.double_button(), 40, "240.0 BPM", TempoScale::doubled, BeatShift::none},
      {"×2 again: back", song.double_button(), 20, "120.0 BPM", TempoScale::unchanged, BeatShift::none},
      {"×½", song.half_button(), 10, "60.0 BPM", TempoScale::halved, BeatShift::none},
      {"×2 instead of ×½", song.double_button(), 40, "240.0 BPM", TempoScale::doubled, BeatShift::none},
      {"half a beat", song.shift_button(), 39, "240.0 BPM", TempoScale::doubled, BeatShift::half},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.press);
    step.button->click();
    EXPECT_EQ(beats(), step.beats);
    EXPECT_TRUE(label().starts_with(step.tempo)) << label();
    const GenerationSettings settings = window().settings();
    EXPECT_EQ(settings.tempo_scale_var, step.scale);
    EXPECT_EQ(settings.beat_shift_var, step.shift);
    EXPECT_EQ(song.double_button()->isChecked(), step.scale == TempoScale::doubled);
    EXPECT_EQ(song.half_button()->isChecked(), step.scale == TempoScale::halved);
    EXPECT_EQ(song.shift_button()->isChecked(), step.shift == BeatShift::half);
  }
  // Half of the doubled beat later; the last one would pass the song's end.
  EXPECT_EQ(song.canvas()->view().marks.beats.front(), 0.25 + 0.125);

  song.bpm_field()->setValue(100.0);
  EXPECT_EQ(window().settings().bpm_var, 100.0);
  song.downbeats_button()->click();
  EXPECT_TRUE(window().settings().bars_from_downbeats_var);

  song.reset_button()->click();
  const GenerationSettings cleared = window().settings();
  EXPECT_EQ(cleared.tempo_scale_var, TempoScale::unchanged);
  EXPECT_EQ(cleared.beat_shift_var, BeatShift::none);
  EXPECT_FALSE(cleared.bpm_var);
  EXPECT_FALSE(cleared.bars_from_downbeats_var);
  EXPECT_EQ(grid_text(song.bpm_field()->text()), "BPM auto");
  EXPECT_EQ(beats(), 20u);
}

// "Bar start" turns the next press on the canvas into a pick of the nearest
// beat; the handles stay where they are. The keys move it by beats.
TEST_F(BeatGridWindow, ABarStartIsPickedOnTheCanvasOrWithTheKeys) {
  ASSERT_TRUE(choose(dir_.file("song.wav")));
  SongPanel& song = panel();
  window().show();
  window().activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window()));
  const HandleColumns handles = song.handles();
  const std::vector<double> beats = song.canvas()->view().marks.beats;

  song.bar_start_button()->click();
  EXPECT_TRUE(song.picking_bar_start());
  EXPECT_TRUE(song.canvas()->hasFocus()) << "the keys go to the canvas at once";
  QTest::mouseClick(song.canvas(), Qt::LeftButton, {}, QPoint(column_of(beats[6]) + 1, 40));
  EXPECT_FALSE(song.picking_bar_start());
  EXPECT_EQ(song.handles(), handles);
  EXPECT_EQ(window().settings().first_downbeat_var, beats[6]);
  const auto& bars = song.canvas()->view().marks.bars;
  EXPECT_EQ(bars, (std::vector<double>{beats[2], beats[6], beats[10], beats[14], beats[18]}))
      << "bars count from the picked beat both ways";
  EXPECT_TRUE(song.bar_start_button()->isChecked()) << "a bar start is set";

  // The keys: Right moves it a beat later, Escape undoes the picking.
  song.bar_start_button()->click();
  QTest::keyClick(song.canvas(), Qt::Key_Right);
  EXPECT_EQ(window().settings().first_downbeat_var, beats[7]);
  EXPECT_EQ(song.canvas()->view().marks.picking, beats[7]);
  QTest::keyClick(song.canvas(), Qt::Key_Escape);
  EXPECT_FALSE(song.picking_bar_start());
  EXPECT_EQ(window().settings().first_downbeat_var, beats[6]);
  song.bar_start_button()->click();
  QTest::keyClick(song.canvas(), Qt::Key_Left);
  QTest::keyClick(song.canvas(), Qt::Key_Return);
  EXPECT_EQ(window().settings().first_downbeat_var, beats[5]);
  EXPECT_EQ(song.handles(), handles) << "while picking, the keys leave the handles";

  // The tracker's downbeats and a picked bar start exclude each other.
  song.downbeats_button()->click();
  EXPECT_TRUE(window().settings().bars_from_downbeats_var);
  EXPECT_FALSE(window().settings().first_downbeat_var);

  // The corrections belong to the song: another one starts without any.
  song.double_button()->click();
  ASSERT_TRUE(choose(dir_.file("other.wav")));
  const GenerationSettings other = window().settings();
  EXPECT_EQ(other.tempo_scale_var, TempoScale::unchanged);
  EXPECT_FALSE(other.bars_from_downbeats_var);
  EXPECT_FALSE(other.first_downbeat_var);
  EXPECT_FALSE(song.double_button()->isChecked());
}

// Previews are never cancelled: an older song's that finishes late is dropped.
TEST_F(BeatGridWindow, ANewerSongsPreviewReplacesAnOlderOne) {
  struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
  };
  auto gate = std::make_shared<Gate>();
  options_.preview_song = [gate](const GenerationSettings& settings) {
    if (settings.audio_path->ends_with("slow.wav")) {
      std::unique_lock lock(gate->mutex);
      gate->opened.wait(lock, [&] { return gate->open; });
      return scripted_preview(*settings.audio_path, 0.4);
    }
    return scripted_preview(*settings.audio_path);
  };
  window().on_drop({std::nullopt, {dir_.file("slow.wav")}}, "audio");
  ASSERT_TRUE(test::pump_until([&] { return panel().beat_preview_running(); }));
  ASSERT_TRUE(choose(dir_.file("quick.wav")));
  EXPECT_EQ(panel().beat_preview()->song, dir_.file("quick.wav"));
  {
    const std::lock_guard lock(gate->mutex);
    gate->open = true;
  }
  gate->opened.notify_all();
  ASSERT_TRUE(test::pump_until([&] { return !panel().beat_preview_running(); }));
  test::pump_events();
  EXPECT_EQ(panel().beat_preview()->song, dir_.file("quick.wav"));
  EXPECT_EQ(panel().canvas()->view().marks.beats.front(), 0.25);
}

TEST_F(BeatGridWindow, AFailedPreviewIsOneLineAndTheWaveformStays) {
  options_.preview_song = [](const GenerationSettings&) -> SongPreview {
    throw std::runtime_error("the tracker is out of memory");
  };
  ASSERT_TRUE(choose(dir_.file("song.wav")));
  EXPECT_TRUE(log_text().ends_with("\nBeat grid error: the tracker is out of memory\n")) << log_text();
  EXPECT_FALSE(panel().peaks().empty());
  EXPECT_TRUE(panel().canvas()->view().marks.beats.empty());
  EXPECT_EQ(grid_text(panel().tempo_label()->text()), "");
  for (QWidget* control : std::initializer_list<QWidget*>{panel().double_button(), panel().half_button(),
                                                          panel().shift_button(), panel().bar_start_button(),
                                                          panel().downbeats_button(), panel().bpm_field()}) {
    EXPECT_FALSE(control->isEnabled()) << grid_text(control->toolTip());
  }
}

// Every control of the grid says what it does and is reached with the keyboard.
TEST_F(BeatGridWindow, EveryGridControlHasATooltipAndTakesTheFocus) {
  SongPanel& song = panel();
  for (QWidget* control : std::initializer_list<QWidget*>{
           song.double_button(), song.half_button(), song.shift_button(), song.bar_start_button(),
           song.downbeats_button(), song.bpm_field(), song.reset_button(), song.tempo_label()}) {
    EXPECT_FALSE(control->toolTip().isEmpty()) << control->metaObject()->className();
    if (control != song.tempo_label()) {
      EXPECT_TRUE(control->focusPolicy() & Qt::TabFocus);
    }
  }
}

// A job on the real song, with the corrections made as a user makes them: a
// click on a beat and ×2. Its log and report show the corrected grid, and its
// cuts are drawn on the waveform afterwards.
TEST_F(BeatGridWindow, AJobCutsOnTheGridCorrectedInTheWindow) {
  test::make_clicks(dir_.file("clicks.wav"), 4.0);
  options_.decode_song = {};
  options_.preview_song = {};
  options_.job_services.output_dir = dir_.path().string();
  options_.job_services.system.start_detached = [](const std::vector<std::string>&) {};
  options_.job_services.system.start_and_wait_briefly = [](const std::vector<std::string>&, double) {
    return std::optional<int>(0);
  };
  auto report = std::make_shared<std::pair<std::mutex, nlohmann::json>>();
  options_.job_services.more_outputs = [report](const GenerationSettings& settings, const JobData& data,
                                                OutputBatch&) {
    const std::lock_guard lock(report->first);
    report->second = job_report_json(settings, data);
  };
  ASSERT_TRUE(choose(dir_.file("clicks.wav")));
  SongPanel& song = panel();
  ASSERT_TRUE(song.beat_preview()) << log_text();
  const std::vector<double> beats = song.canvas()->view().marks.beats;
  ASSERT_GE(beats.size(), 6u);

  song.bar_start_button()->click();
  song.wave_click(column_of(beats[3]));
  song.double_button()->click();
  const std::vector<double> corrected = song.canvas()->view().marks.beats;
  EXPECT_GE(corrected.size(), 2 * beats.size() - 1) << "the midpoints added";

  window().generate_button()->click();
  ASSERT_TRUE(test::pump_until([&] { return !window().job_running() && !song.cuts().empty(); }))
      << log_text();
  const std::string log = log_text();
  EXPECT_NE(log.find("\nTempo ×2: "), std::string::npos) << log;
  EXPECT_NE(log.find("\nBars start at the beat nearest "), std::string::npos) << log;
  EXPECT_TRUE(log.ends_with("\n✨ Done.\n")) << log;

  const std::lock_guard lock(report->first);
  const nlohmann::json& json = report->second;
  EXPECT_EQ(json["settings"]["tempo_scale_var"], "2");
  EXPECT_EQ(json["settings"]["first_downbeat_var"], beats[3]);
  EXPECT_EQ(json["beat_times"].get<std::vector<double>>(), corrected) << "the job's beats are the window's";
  EXPECT_LT(json["detected_beat_times"].size(), json["beat_times"].size());
  EXPECT_EQ(song.canvas()->view().marks.cuts, song.cuts());
  for (const double cut : song.cuts()) {
    EXPECT_TRUE(std::any_of(corrected.begin(), corrected.end(),
                            [cut](double beat) { return std::abs(beat - cut) < 0.05; }))
        << cut << " lies on a corrected beat";
  }
}

}  // namespace
}  // namespace kestrun
