// The window's controls with the keyboard, the mouse wheel and on small
// screens, offscreen: the wheel scrolls the page unless a control has the
// focus, Enter presses buttons, the focus ring, slider steps, tooltips and
// the window's sizes.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QWheelEvent>

#include "app/core/settings.h"
#include "qt_test_support.h"
#include "ui/clips_panel.h"
#include "ui/control_input.h"
#include "ui/help_topics.h"
#include "ui/log_pane.h"
#include "ui/main_window.h"
#include "ui/settings_panel.h"

namespace kestrun {
namespace {

// Sends made-up wheel and key events to the controls and reads the effect back from the panel's
// values, the scroll bars, the focus ring and the fake dialogs. Fixture tests get their window
// from window() or, where focus and layout matter, from shown_window(); page_bar() and control()
// use the window that exists, so one of those two has to be called first. Tests that need only the
// settings build a SettingsPanel alone. The size given here as the screen decides how small the
// window starts and how much of the page has to scroll.
ScreenArea fixed_screen(QSize size) {
  return [size](const QWidget&) { return size; };
}

class ControlInputTest : public ::testing::Test {
 protected:
  // The screen size counts only when the window is built. A later call with another size returns
  // the existing window, so a test that changes screens has to reset window_ first.
  MainWindow& window(QSize screen = {1920, 1080}) {
    if (!window_) {
      options_.update_check = [](auto) { return true; };
      // Dialogs are recorded instead of opened, so a test can count them and never waits for a
      // click.
      options_.dialogs = dialogs_.bind();
      options_.screen_area = fixed_screen(screen);
      window_ = std::make_unique<MainWindow>(options_);
    }
    return *window_;
  }

  // Shown, active and laid out, so that controls can hold the focus.
  MainWindow& shown_window(QSize screen) {
    auto& w = window(screen);
    w.show();
    w.activateWindow();
    // A control can hold the keyboard focus only in an active window. This is an EXPECT because
    // the function returns a value, and ASSERT works only in functions returning void.
    EXPECT_TRUE(QTest::qWaitForWindowActive(&w));
    test::pump_events();
    return w;
  }

  QScrollBar* page_bar() { return window_->findChild<QScrollArea*>("body")->verticalScrollBar(); }

  template <typename T>
  T* control(const char* field) {
    // Null if the setting's control is not of the requested type.
    return qobject_cast<T*>(window_->settings_panel().control(field));
  }

  // The fakes and options are declared before the window and so outlive it.
  test::FakeDialogs dialogs_;
  WindowOptions options_;
  std::unique_ptr<MainWindow> window_;
};

// One notch of the wheel, downwards, over the middle of `target`.
bool wheel_down(QWidget* target) {
  // The middle of the widget, in its own coordinates, so the place stays right when the page has
  // scrolled.
  const QPointF at(target->width() / 2.0, target->height() / 2.0);
  QWheelEvent event(at, target->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(target, &event);
  return event.isAccepted();
}

// ---- Sizes -------------------------------------------------------------------

TEST(WindowSizes, CutToTheAvailableArea) {
  struct Case {
    QSize available, minimum, initial;
  };
  // Width and height are cut separately: 1280x720 lowers both heights to 720 and leaves the
  // widths, while 800x920 still holds the 780x900 minimum and cuts only the initial 820x950. An
  // empty QSize is -1 by -1 and must not be taken as a limit, or the window would get a negative
  // size.
  const Case cases[] = {
      {{1920, 1080}, {780, 900}, {820, 950}},
      {{1280, 720}, {780, 720}, {820, 720}},
      {{1366, 768}, {780, 768}, {820, 768}},
      {{700, 500}, {700, 500}, {700, 500}},
      {{800, 920}, {780, 900}, {800, 920}},
      {{}, {780, 900}, {820, 950}},  // not known: as on a large screen
  };
  for (const auto& c : cases) {
    const WindowSizes sizes = window_sizes(c.available);
    EXPECT_EQ(sizes.minimum, c.minimum) << c.available.width() << "x" << c.available.height();
    EXPECT_EQ(sizes.initial, c.initial) << c.available.width() << "x" << c.available.height();
  }
}

TEST_F(ControlInputTest, OnSmallScreensGenerateAndFiveLogLinesStayInTheWindow) {
  for (const QSize screen : {QSize(1280, 720), QSize(1366, 768)}) {
    SCOPED_TRACE(screen.height());
    // Drops the window of the previous screen; otherwise window() would return it and ignore the
    // new size.
    window_.reset();
    auto& w = shown_window(screen);
    // The window's frame counts too.
    const int frame = w.frameGeometry().height() - w.height();
    EXPECT_EQ(w.height() + frame, screen.height());
    // Far below the minimum on purpose: Qt stops the resize at the minimum size, which makes that
    // size visible to the next check.
    w.resize(300, 300);
    test::pump_events();
    EXPECT_EQ(w.height() + frame, screen.height()) << "the smallest size still fits";
    const QRect inside = w.rect();
    QPushButton* generate = w.generate_button();
    // The button's position is relative to its parent, so its corner is mapped into the window
    // before the two rectangles are compared.
    EXPECT_TRUE(inside.contains(QRect(generate->mapTo(&w, QPoint(0, 0)), generate->size())));
    EXPECT_EQ(generate->height(), 52);
    // The viewport is the area that shows text, without the box's frame and scroll bars, so the
    // five lines are measured where they can be read.
    QWidget* log_view = w.log_pane().text_box()->viewport();
    EXPECT_TRUE(inside.contains(QRect(log_view->mapTo(&w, QPoint(0, 0)), log_view->size())));
    EXPECT_GE(log_view->height(), 5 * QFontMetrics(w.log_pane().text_box()->font()).lineSpacing());
    EXPECT_GT(page_bar()->maximum(), 0) << "the settings scroll instead";
  }
}

// ---- The wheel -----------------------------------------------------------------

TEST_F(ControlInputTest, TheWheelScrollsThePageOverControlsWithoutTheFocus) {
  auto& w = shown_window({1280, 720});
  SettingsPanel& panel = w.settings_panel();
  auto* slider = control<QSlider>("humanize_intensity_var");
  auto* menu = control<QComboBox>("timeline_fps_var");
  for (QWidget* target : std::vector<QWidget*>{slider, menu}) {
    // Back to the top for each control; otherwise the scrolling done over the first would satisfy
    // the check for the second.
    page_bar()->setValue(0);
    wheel_down(target);
    EXPECT_GT(page_bar()->value(), 0) << "the page scrolls";
    EXPECT_FALSE(target->hasFocus()) << "the wheel gives no focus";
  }
  // The stored values and the widgets are checked separately, as either could change without the
  // other. The slider counts in thousandths here: 1.0 is position 1000.
  EXPECT_EQ(panel.values().humanize_intensity_var, 1.0);
  EXPECT_EQ(slider->value(), 1000);
  EXPECT_EQ(panel.values().timeline_fps_var, TimelineRate::automatic);
  EXPECT_EQ(menu->currentIndex(), 0);
}

TEST_F(ControlInputTest, AFocusedControlTakesTheWheel) {
  auto& w = shown_window({1280, 720});
  auto* slider = control<QSlider>("sensitivity_var");
  auto* menu = control<QComboBox>("ts_var");
  slider->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(slider->hasFocus());
  // Set after the focus has moved, so that a value other than 0 can only come from the notch.
  page_bar()->setValue(0);
  wheel_down(slider);
  EXPECT_LT(w.settings_panel().values().sensitivity_var, 0.5);
  EXPECT_EQ(page_bar()->value(), 0) << "the page stays";

  menu->setFocus(Qt::TabFocusReason);
  // One notch moves the menu by one entry, from 4/4 to 5/4.
  wheel_down(menu);
  EXPECT_EQ(w.settings_panel().values().ts_var, TimeSignature::five_four);
  EXPECT_EQ(page_bar()->value(), 0);
}

// ---- Keyboard ------------------------------------------------------------------

TEST_F(ControlInputTest, EnterAndReturnPressTheButton) {
  // The window is not shown in this test; keyClick delivers the key straight to the given widget,
  // so no focus is needed.
  auto& w = window();
  auto* unique = control<QCheckBox>("unique_var");
  // Qt reports the main key as Return and the one on the number pad as Enter, so both need
  // handling.
  for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
    // The counter lives as long as the fixture, so it starts again for each key.
    dialogs_.folder_opened = 0;
    auto* browse = w.clips_panel().findChild<QPushButton*>();
    ASSERT_NE(browse, nullptr);
    QTest::keyClick(browse, key);
    EXPECT_EQ(dialogs_.folder_opened, 1) << "Browse...";

    // The spy counts signals from its creation on, so it has to exist before the key is pressed.
    QSignalSpy help(&w.settings_panel(), &SettingsPanel::help_requested);
    auto* help_button = w.settings_panel().findChild<QPushButton*>("help");
    QTest::keyClick(help_button, key);
    EXPECT_EQ(help.count(), 1) << "a help button";

    // Each key flips the box, so the second turn starts from the opposite state; comparing with
    // the state before works for both.
    const bool before = unique->isChecked();
    QTest::keyClick(unique, key);
    EXPECT_NE(unique->isChecked(), before) << "a check box";
  }
  QTest::keyClick(w.generate_button(), Qt::Key_Return);
  EXPECT_EQ(dialogs_.errors.size(), 1u) << "Generate without a song shows its error box";
  // The list of errors keeps growing, so a press that got through would make it 2.
  w.generate_button()->setEnabled(false);
  QTest::keyClick(w.generate_button(), Qt::Key_Return);
  EXPECT_EQ(dialogs_.errors.size(), 1u) << "a disabled button stays unpressed";
}

TEST(SettingsPanelKeys, SlidersStepByHundredthsAndTenthsInTheirOwnUnits) {
  struct Case {
    const char* field;
    Qt::Key key;
    double change;
  };
  // Arrow keys move by 0.01 and the page keys by 0.1, in the setting's own unit rather than in
  // slider positions.
  const Case cases[] = {
      {"humanize_intensity_var", Qt::Key_Right, 0.01}, {"humanize_intensity_var", Qt::Key_Left, -0.01},
      {"humanize_intensity_var", Qt::Key_PageUp, 0.1}, {"humanize_intensity_var", Qt::Key_PageDown, -0.1},
      {"sensitivity_var", Qt::Key_Up, 0.01},           {"trim_start_var", Qt::Key_Right, 0.01},
      {"trim_start_var", Qt::Key_PageUp, 0.1},         {"trim_end_var", Qt::Key_Left, -0.01},
      {"trim_end_var", Qt::Key_PageDown, -0.1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " " + std::to_string(c.key));
    // A fresh panel for each case, so no step builds on the one before.
    SettingsPanel panel;
    auto* slider = qobject_cast<QSlider*>(panel.control(c.field));
    ASSERT_NE(slider, nullptr);
    // The start has to leave a tenth free in the direction of the key, as a step stopped at the
    // end of the range would change the value by less.
    slider->setValue(500);
    // The arrow binds tighter than the member access: find_setting() yields the setting's pointer
    // to a double member, which is then applied to the values. The field therefore has to name a
    // known setting that holds a real number.
    const double before = panel.values().*find_setting(c.field)->real;
    QTest::keyClick(slider, c.key);
    const double after = panel.values().*find_setting(c.field)->real;
    EXPECT_NEAR(after - before, c.change, 1e-9);
    // The value label beside it shows the new value.
    bool shown = false;
    // The label is found by its text among all labels beside the slider. Two decimals are always
    // written, so 0.6 has to read 0.60.
    for (auto* label : slider->parentWidget()->findChildren<QLabel*>()) {
      shown = shown || label->text() == QString::number(after, 'f', 2);
    }
    EXPECT_TRUE(shown);
  }
}

TEST_F(ControlInputTest, TheFocusRingSurroundsTheFocusedControlAndFollowsIt) {
  auto& w = shown_window({1920, 1080});
  FocusRing& ring = w.focus_ring();
  std::vector<QWidget*> targets{control<QSlider>("sensitivity_var"), control<QComboBox>("ts_var"),
                                control<QCheckBox>("unique_var"), w.generate_button(),
                                w.settings_panel().findChild<QRadioButton*>()};
  for (QWidget* target : targets) {
    SCOPED_TRACE(target->metaObject()->className());
    target->setFocus(Qt::TabFocusReason);
    // Focus changes are allowed to settle before the ring is checked.
    test::pump_events();
    ASSERT_TRUE(target->hasFocus());
    EXPECT_EQ(ring.target(), target);
    EXPECT_TRUE(ring.isVisible());
    EXPECT_EQ(ring.parentWidget(), target->parentWidget()) << "scrolls with the control";
    // Ring and control have the same parent, so their geometries share one coordinate system and
    // can be compared directly.
    const QRect around = ring.geometry();
    EXPECT_TRUE(around.contains(target->geometry()));
    // In whole pixels this asks for at least the control's width plus kWidth on both sides.
    EXPECT_GT(around.width(), target->width() + 2 * FocusRing::kWidth - 1);
    EXPECT_TRUE(ring.testAttribute(Qt::WA_TransparentForMouseEvents)) << "clicks go through";
  }
  w.clearFocus();
  // Clearing the focus on the window does not take it from a child, so the focused control is
  // cleared itself.
  if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
  test::pump_events();
  EXPECT_FALSE(ring.isVisible());
  EXPECT_EQ(ring.target(), nullptr);
}

// ---- Hints ---------------------------------------------------------------------

TEST(FirstSentence, EndsAtTheFirstStopBeforeABlank) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // A stop ends the sentence only before a blank or at the end of the line, so the point in 0.25
  // does not count. A line break ends it too, with or without a stop, and is not part of the
  // result.
  const Case cases[] = {
      {"Beats per bar.", "Beats per bar."},
      {"Breaks the grid. Off by default.", "Breaks the grid."},
      {"Adds ±0.25 of noise to each section. Only Energy Map.", "Adds ±0.25 of noise to each section."},
      {"Really? Yes.", "Really?"},
      {"Stop! Now.", "Stop!"},
      {"A line without a stop\nand the next paragraph.", "A line without a stop"},
      {"Ends at the line.\nNext.", "Ends at the line."},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(first_sentence(c.text), c.expected) << c.text;
}

TEST(SettingsPanelHints, EveryControlShowsTheFirstSentenceOfItsTopic) {
  SettingsPanel panel;
  int checked = 0;
  for (const auto& setting : SETTINGS) {
    // Settings without a control have nothing to hover over and are passed over.
    if (setting.control == SettingControl::none) continue;
    SCOPED_TRACE(std::string(setting.field));
    const HelpTopic* topic = find_help_topic(setting.help_topic);
    ASSERT_NE(topic, nullptr);
    const QString expected = QString::fromStdString(first_sentence(topic->body));
    EXPECT_FALSE(expected.isEmpty());
    // Stricter than first_sentence() itself: a topic whose first line has no stop, or ends in a
    // question mark, fails here.
    EXPECT_TRUE(expected.endsWith('.')) << expected.toStdString();
    QWidget* control = panel.control(setting.field);
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->toolTip(), expected);
    // A group of radio buttons needs the hint on each button as well as on the widget around them.
    // Other controls have no such children, and the loop does nothing.
    for (auto* button : control->findChildren<QRadioButton*>()) EXPECT_EQ(button->toolTip(), expected);
    ++checked;
  }
  // Keeps the test from passing because the loop skipped nearly everything.
  EXPECT_GE(checked, 16);
}

TEST(SettingsPanelHints, ThePatternNamedAfterABarNamesTheChosenTimeSignature) {
  SettingsPanel panel;
  auto* menu = qobject_cast<QComboBox*>(panel.control("ts_var"));
  // Looks the button up by its value property, since its text is the very thing that changes.
  // Returns null if no button has that value.
  const auto every_bar = [&panel]() -> QRadioButton* {
    for (auto* button : panel.control("pattern_var")->findChildren<QRadioButton*>()) {
      if (button->property("value").toString() == "every_bar") return button;
    }
    return nullptr;
  };
  ASSERT_NE(every_bar(), nullptr);
  EXPECT_EQ(every_bar()->text().toStdString(), "Every Bar (4/4)");
  // 4/4 comes last, so the label also has to change back to what it showed at the start.
  for (const char* signature : {"3/4", "7/4", "2/4", "4/4"}) {
    menu->setCurrentText(signature);
    EXPECT_EQ(every_bar()->text().toStdString(), std::string("Every Bar (") + signature + ")");
  }
  // The button is clicked while its label names another signature than the default, which shows
  // that the stored pattern does not come from the text.
  menu->setCurrentText("6/4");
  every_bar()->click();
  EXPECT_EQ(panel.values().pattern_var, CutPattern::every_bar) << "the label changes, not the value";
  // The other patterns must not pick up a time signature, with 6/4 still chosen.
  for (auto* button : panel.control("pattern_var")->findChildren<QRadioButton*>()) {
    if (button != every_bar()) {
      EXPECT_FALSE(button->text().contains("/4")) << button->text().toStdString();
    }
  }
}

}  // namespace
}  // namespace kestrun
