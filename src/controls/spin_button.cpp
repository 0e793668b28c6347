/*
 * Implements the two-arrow stepper. A left press on either half steps once at once and starts the
 * repeat timer, which first fires after kRepeatDelayMs and then every kRepeatMs while held_ is
 * nonzero. Release, disabling and hiding each clear held_ and stop the timer. Every value change
 * goes through SetValue, which clamps with Clamped and emits OnChange only on a real change.
 */
#include "controls/spin_button.h"

#include <QEvent>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>

#include "controls/buttons.h"
#include "controls/theme.h"

namespace vx {

SpinButton::SpinButton(QWidget* parent, Qt::Orientation o) : Control(parent), orientation_(o) {
  repeat_.setSingleShot(false);
  connect(&repeat_, &QTimer::timeout, this, &SpinButton::Repeat);
}

QSize SpinButton::sizeHint() const {
  return orientation_ == Qt::Vertical ? QSize(20, 34) : QSize(40, 18);
}

// Taking long long lets StepUp and StepDown add the increment without int overflow; e.g. INT_MAX +
// 1 is clamped to max_ instead of wrapping.
int SpinButton::Clamped(long long v) const {
  return static_cast<int>(std::clamp<long long>(v, min_, max_));
}

void SpinButton::SetRange(int min, int max) {
  min_ = std::min(min, max);
  max_ = std::max(min, max);
  // The current value is re-clamped into the new range; OnChange is emitted only if it moves.
  SetValue(value_);
}

void SpinButton::SetValue(int value) {
  value = Clamped(value);
  if (value == value_) return;
  value_ = value;
  emit OnChange(this);
}

QRectF SpinButton::UpRect() const {
  const QRectF r = rect();
  if (orientation_ == Qt::Vertical) return QRectF(r.left(), r.top(), r.width(), r.height() / 2);
  // Lying: the right half is up and the left half is down. Upright: the top half is up.
  return QRectF(r.center().x(), r.top(), r.width() / 2, r.height());
}

QRectF SpinButton::DownRect() const {
  const QRectF r = rect();
  if (orientation_ == Qt::Vertical)
    return QRectF(r.left(), r.center().y(), r.width(), r.height() / 2);
  return QRectF(r.left(), r.top(), r.width() / 2, r.height());
}

void SpinButton::PressHook(MouseButton b, const QPointF& pos) {
  if (b != MouseButton::Left) return;
  // Any press outside the up half counts as a press on the down arrow.
  held_ = UpRect().contains(pos) ? 1 : -1;
  update();
  held_ > 0 ? StepUp() : StepDown();
  // The first timeout comes after the longer delay; Repeat then shortens the period.
  repeat_.start(kRepeatDelayMs);
}

void SpinButton::Repeat() {
  if (held_ == 0) {
    repeat_.stop();
    return;
  }
  // Setting the interval on the running timer restarts it, so later steps come every kRepeatMs.
  repeat_.setInterval(kRepeatMs);
  held_ > 0 ? StepUp() : StepDown();
}

void SpinButton::ReleaseHook(MouseButton b, const QPointF&) {
  if (b != MouseButton::Left) return;
  held_ = 0;
  repeat_.stop();
  update();
}

void SpinButton::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Up) {
    StepUp();
  } else if (e->key() == Qt::Key_Down) {
    StepDown();
  } else {
    Control::keyPressEvent(e);
    return;
  }
  e->accept();
}

void SpinButton::changeEvent(QEvent* e) {
  if (e->type() == QEvent::EnabledChange && !isEnabled()) {
    held_ = 0;
    repeat_.stop();
  }
  Control::changeEvent(e);
}

// A hidden arrow gets no release; it must not go on stepping.
void SpinButton::hideEvent(QHideEvent* e) {
  held_ = 0;
  repeat_.stop();
  Control::hideEvent(e);
}

void SpinButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const bool on = isEnabled();
  const QColor ink = on ? theme::kText : theme::kTextDim;
  const bool vertical = orientation_ == Qt::Vertical;
  // Both halves are painted. The one matching held_ is drawn pressed, in the accent colour, with
  // its glyph 1 px lower.
  for (int side : {1, -1}) {
    const QRectF r = side > 0 ? UpRect() : DownRect();
    const bool pressed = held_ == side;
    theme::PaintCap(p, r, pressed, on);
    QRectF face = r.adjusted(2, 2, -2, -3);
    if (pressed) face.translate(0, 1);
    if (!vertical) {
      // Lying spin: left arrow down, right arrow up.
      p.save();
      if (side < 0) {
        p.translate(face.center());
        // The left arrow is the Play glyph turned 180 degrees about the face centre; restore
        // undoes the turn before the other side is drawn.
        p.rotate(180);
        p.translate(-face.center());
      }
      PaintGlyph(p, Glyph::Play, face, pressed ? theme::kAccent : ink);
      p.restore();
    } else {
      PaintGlyph(p, side > 0 ? Glyph::Up : Glyph::Down, face, pressed ? theme::kAccent : ink);
    }
  }
}

}  // namespace vx
