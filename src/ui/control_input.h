#pragma once

// How the window's controls meet the keyboard and the mouse wheel: the wheel
// scrolls the page unless the control under it has the focus, Enter presses a
// focused button, and a ring shows plainly which control has the focus.

#include <string>
#include <string_view>

#include <QPointer>
#include <QWidget>

class QAbstractButton;

namespace kestrun {

// A slider, a menu or a list takes the wheel only while it has the focus,
// and never takes the focus from the wheel; otherwise the wheel scrolls the
// page the control sits in (nothing happens outside a scrolling page).
void guard_wheel(QWidget* control);

// Enter and Return press a focused button, as Space does.
void press_on_enter(QAbstractButton* button);

// Both of the above for every control under `root` as it stands now.
void apply_control_input(QWidget* root);

// The first sentence of a help text: up to and including the first ".", "!"
// or "?" followed by a blank or the end of a line, else its first line.
std::string first_sentence(std::string_view text);

// A ring drawn around the control under `root` that has the keyboard focus;
// hidden while none has it. It takes no mouse events and changes nothing
// else of the control's look.
class FocusRing : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 2;  // pixels, outside the control's edge
  explicit FocusRing(QWidget* root);

  // The control the ring is around, nullptr while hidden.
  QWidget* target() const { return target_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void follow(QWidget* focused);
  void place();

  QWidget* root_;
  QPointer<QWidget> target_;
};

}  // namespace kestrun
