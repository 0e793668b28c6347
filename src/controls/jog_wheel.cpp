/*
 * Implements the level knob: an integer value clamped to Min..Max, shown as a lit arc over 270
 * degrees with a pointer. A left-button drag sets the value from the press point and the distance
 * moved. Wheel notches and arrow keys add or subtract Step. Every path goes through SetValue,
 * which clamps the value and emits OnChange only when the value really changes.
 */
#include "controls/jog_wheel.h"

#include <QEvent>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QRadialGradient>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "controls/theme.h"

namespace vx {

JogWheel::JogWheel(QWidget* parent) : Control(parent) {
  setFocusPolicy(Qt::StrongFocus);
}

void JogWheel::SetRange(int min, int max) {
  min_ = std::min(min, max);
  max_ = std::max(min, max);
  // update() comes first because SetValue returns early when clamping leaves the value as it was,
  // and the arc still has to be redrawn against the new range.
  update();
  SetValue(value_);
}

void JogWheel::SetValue(int value) {
  value = std::clamp(value, min_, max_);
  if (value == value_) return;
  value_ = value;
  update();
  emit OnChange(this);
}

int JogWheel::Step() const {
  if (step_ > 0) return step_;
  // For the default range 0..100 this is 2; a range narrower than 50 still steps by 1.
  return std::max(1, (max_ - min_) / 50);
}

void JogWheel::PressHook(MouseButton b, const QPointF& pos) {
  if (b != MouseButton::Left) return;
  dragging_ = true;
  dragStart_ = pos;
  // The value at the press is kept so that each move is measured from the press point, and
  // rounding errors do not build up over many small moves.
  dragValue_ = value_;
}

void JogWheel::MoveHook(const QPointF& pos) {
  if (!dragging_) return;
  // Screen y grows downward, so subtracting dy makes an upward drag count as positive, the same as
  // a rightward drag.
  const double pixels = (pos.x() - dragStart_.x()) - (pos.y() - dragStart_.y());
  // A drag of kDragSpan pixels covers the whole range: with range 0..100, 50 px right gives +25.
  const double delta = pixels / kDragSpan * (static_cast<double>(max_) - min_);
  SetValue(static_cast<int>(std::clamp(dragValue_ + std::nearbyint(delta),
                                       static_cast<double>(min_), static_cast<double>(max_))));
}

void JogWheel::ReleaseHook(MouseButton b, const QPointF&) {
  if (b == MouseButton::Left) dragging_ = false;
}

void JogWheel::wheelEvent(QWheelEvent* e) {
  // A wheel step of 120 is one notch; a delta smaller than that gives zero notches and changes
  // nothing.
  const int notches = e->angleDelta().y() / 120;
  if (notches != 0) SetValue(value_ + notches * Step());
  e->accept();
}

void JogWheel::keyPressEvent(QKeyEvent* e) {
  switch (e->key()) {
    case Qt::Key_Up:
    case Qt::Key_Right:
      SetValue(value_ + Step());
      break;
    case Qt::Key_Down:
    case Qt::Key_Left:
      SetValue(value_ - Step());
      break;
    default:
      // Keys the knob does not handle go to the base class, which can pass them on.
      Control::keyPressEvent(e);
      return;
  }
  e->accept();
}

void JogWheel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing, true);
  const qreal d = std::min(width(), height()) - 2.0;
  const QRectF outer((width() - d) / 2, (height() - d) / 2, d, d);
  // Using at least 1 keeps the division defined when Min equals Max.
  const double span = std::max(1, max_ - min_);
  const double f = (value_ - min_) / span;
  // The sweep runs from 225 degrees (lower left) clockwise to -45 (lower right).
  const double startDeg = 225.0;
  const double sweepDeg = -270.0 * f;
  const qreal ringW = std::max(2.0, d * 0.07);
  const QRectF ring = outer.adjusted(ringW, ringW, -ringW, -ringW);
  const bool on = isEnabled();
  p.setPen(QPen(theme::Unlit(theme::kAccent).lighter(130), ringW, Qt::SolidLine, Qt::FlatCap));
  // QPainter arc angles are in sixteenths of a degree, and a negative sweep runs clockwise; this
  // arc is the full unlit track.
  p.drawArc(ring, static_cast<int>(startDeg * 16), static_cast<int>(-270 * 16));
  p.setPen(
      QPen(on ? theme::kAccent : theme::Dimmed(theme::kAccent), ringW, Qt::SolidLine, Qt::FlatCap));
  if (f > 0) p.drawArc(ring, static_cast<int>(startDeg * 16), static_cast<int>(sweepDeg * 16));
  // Knob body.
  const QRectF knob = ring.adjusted(ringW * 1.2, ringW * 1.2, -ringW * 1.2, -ringW * 1.2);
  QRadialGradient g(knob.center() - QPointF(knob.width() * 0.2, knob.height() * 0.25),
                    knob.width() * 0.75);
  g.setColorAt(0, on ? theme::kCapTop.lighter(140) : theme::kCapTop);
  g.setColorAt(1, theme::kCapBottom.darker(140));
  p.setPen(QPen(theme::kPanelDark, 1.2));
  p.setBrush(g);
  p.drawEllipse(knob);
  // Pointer.
  const double a = (startDeg + sweepDeg) * M_PI / 180.0;
  const QPointF c = knob.center();
  const qreal r = knob.width() / 2;
  // Negating the sine turns the math angle into screen space, where y points down: at f = 0.5 the
  // angle is 90 degrees and the pointer stands straight up.
  const QPointF dir(std::cos(a), -std::sin(a));
  p.setPen(QPen(on ? theme::kText.lighter(120) : theme::kTextDim, std::max(1.5, d * 0.05),
                Qt::SolidLine, Qt::RoundCap));
  p.drawLine(c + dir * (r * 0.35), c + dir * (r * 0.85));
  if (hasFocus()) {
    p.setPen(QPen(theme::kAccent, 1));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(knob.adjusted(-1, -1, 1, 1));
  }
}

}  // namespace vx
