/*
 * Gives controls common rules for wheel, Enter key and focus. Event filters keep the wheel from
 * changing a control without focus and let Enter press buttons; a property on each control keeps a
 * filter from being installed twice. FocusRing follows the application's focus and lays a frame
 * around the focused control inside its root, moving along with it.
 */
#include "ui/control_input.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QPainter>
#include <QWheelEvent>

namespace kestrun {

namespace {

// Bright enough to stand out on the dark panels and on the blue buttons.
const QColor kFocusColor(0xf5, 0xc5, 0x42);

// Watches the control, or the viewport of a control that scrolls, which
// is where the wheel arrives.
class WheelGuard : public QObject {
 public:
  // Owned by the control it watches, so the pointer stays valid as long as the guard lives.
  explicit WheelGuard(QWidget* control) : QObject(control), control_(control) {}

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::Wheel) return false;
    if (control_->hasFocus()) return false;
    // Handed to the page around the control, which scrolls.
    for (QWidget* up = control_->parentWidget(); up; up = up->parentWidget()) {
      // The search starts above the control, so a list that scrolls by itself is not taken for its
      // own page. The event goes to the viewport, where a scroll area expects the wheel.
      if (auto* page = qobject_cast<QAbstractScrollArea*>(up)) {
        QCoreApplication::sendEvent(page->viewport(), event);
        return true;
      }
    }
    // With no page to scroll, the control still must not see the event; ignoring it marks it as
    // not handled.
    event->ignore();
    return true;
  }

 private:
  QWidget* control_;
};

class EnterPress : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key != Qt::Key_Return && key != Qt::Key_Enter) return false;
    auto* button = qobject_cast<QAbstractButton*>(watched);
    if (!button || !button->isEnabled()) return false;
    // Taking the key here also keeps it from going on to a dialog's default button. A disabled
    // button lets it pass.
    button->click();
    return true;
  }
};

// A mark counts only before a space, a line break or the end, so the point in "29.97 fps" ends
// nothing.
bool sentence_end(std::string_view text, std::size_t i) {
  const char c = text[i];
  if (c != '.' && c != '!' && c != '?') return false;
  return i + 1 == text.size() || text[i + 1] == ' ' || text[i + 1] == '\n';
}

}  // namespace

void guard_wheel(QWidget* control) {
  if (control->property("wheel_guarded").toBool()) return;
  control->setProperty("wheel_guarded", true);
  // Strong focus comes by Tab or click but not by the wheel. Combo and spin boxes accept wheel
  // focus by default, and would have the focus before the filter could hold the wheel back.
  control->setFocusPolicy(Qt::StrongFocus);
  auto* guard = new WheelGuard(control);
  control->installEventFilter(guard);
  if (auto* area = qobject_cast<QAbstractScrollArea*>(control)) area->viewport()->installEventFilter(guard);
}

void press_on_enter(QAbstractButton* button) {
  if (button->property("enter_presses").toBool()) return;
  button->setProperty("enter_presses", true);
  button->installEventFilter(new EnterPress(button));
}

// Reaches only the controls that exist under the root now; ones added later need another call,
// which leaves those already set up as they are.
void apply_control_input(QWidget* root) {
  for (auto* slider : root->findChildren<QAbstractSlider*>()) {
    // The page's own scroll bars scroll with the wheel as always.
    if (!slider->inherits("QScrollBar")) guard_wheel(slider);
  }
  for (auto* field : root->findChildren<QAbstractSpinBox*>()) guard_wheel(field);
  for (auto* menu : root->findChildren<QComboBox*>()) guard_wheel(menu);
  for (auto* button : root->findChildren<QAbstractButton*>()) press_on_enter(button);
}

std::string first_sentence(std::string_view text) {
  // Without a line break find gives npos, and the minimum turns that into the length of the text.
  const std::size_t line_end = std::min(text.find('\n'), text.size());
  for (std::size_t i = 0; i < line_end; ++i) {
    if (sentence_end(text, i)) return std::string(text.substr(0, i + 1));
  }
  return std::string(text.substr(0, line_end));
}

FocusRing::FocusRing(QWidget* root) : QWidget(root), root_(root) {
  setObjectName("focusRing");
  // The ring lies over the control's edges, so clicks have to pass through it.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
  hide();
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { follow(now); });
}

void FocusRing::follow(QWidget* focused) {
  // The old control is released first, so that only the current one moves the ring.
  if (target_) target_->removeEventFilter(this);
  target_ = nullptr;
  if (!focused || focused == this || !root_->isAncestorOf(focused) || !focused->parentWidget()) {
    hide();
    return;
  }
  target_ = focused;
  target_->installEventFilter(this);
  // A child of the control's parent, so the ring scrolls and is clipped with it.
  setParent(focused->parentWidget());
  // setParent hides a widget, so the ring has to be placed and shown after it.
  place();
}

void FocusRing::place() {
  if (!target_ || !target_->isVisible()) {
    hide();
    return;
  }
  // One pixel more than the line's width on each side leaves a gap between ring and control.
  setGeometry(target_->geometry().adjusted(-kWidth - 1, -kWidth - 1, kWidth + 1, kWidth + 1));
  show();
  raise();
  update();
}

bool FocusRing::eventFilter(QObject* watched, QEvent* event) {
  if (watched == target_) {
    switch (event->type()) {
      case QEvent::Move:
      case QEvent::Resize:
      case QEvent::Show:
      case QEvent::Hide:
        place();
        break;
      default:
        break;
    }
  }
  // The ring only watches; the control still gets each event.
  return false;
}

void FocusRing::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(kFocusColor, kWidth));
  painter.setBrush(Qt::NoBrush);
  // A pen draws centred on its path, so half its width is taken off to keep the line inside the
  // widget.
  const qreal inset = kWidth / 2.0;
  painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), 4, 4);
}

}  // namespace kestrun
