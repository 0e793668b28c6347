/*
 * Implements the fader. Every input path (mouse hooks, keys, wheel, SetRange) goes through
 * SetPosition, which clamps to min..max and emits OnChange only on a real change. The cap's centre
 * moves over TravelLength pixels from TravelStart. PixelFor and PositionAt are the inverse
 * mappings between position and pixel, and CapRect surrounds PixelFor(position). Painting and
 * hit-testing use the same mapping, so a press finds the cap where it is drawn.
 */
#include "controls/slider.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QPaintEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "controls/theme.h"

namespace vx {

BitmapSlider::BitmapSlider(QWidget* parent, Qt::Orientation o) : Control(parent), orientation_(o) {
  setFocusPolicy(Qt::StrongFocus);
}

QSize BitmapSlider::sizeHint() const {
  return orientation_ == Qt::Vertical ? QSize(34, 150) : QSize(150, 34);
}

void BitmapSlider::SetRange(int min, int max) {
  min_ = std::min(min, max);
  max_ = std::max(min, max);
  // The repaint comes first, so a new range redraws its ticks even when the clamped position does
  // not move.
  update();
  SetPosition(position_);
}

void BitmapSlider::SetPosition(int position) {
  position = std::clamp(position, min_, max_);
  if (position == position_) return;
  position_ = position;
  update();
  emit OnChange(this);
}

void BitmapSlider::SetInverted(bool on) {
  inverted_ = on;
  update();
}

void BitmapSlider::SetTickInterval(int units) {
  tickInterval_ = std::max(0, units);
  update();
}

int BitmapSlider::CapLength() const {
  const int across = orientation_ == Qt::Vertical ? width() : height();
  // The cap is 55% of the cross size, at least 10 px; e.g. a width of 34 gives 18.
  return std::max(10, across * 11 / 20);
}

qreal BitmapSlider::TravelStart() const {
  return CapLength() / 2.0 + 1;
}

qreal BitmapSlider::TravelLength() const {
  const int along = orientation_ == Qt::Vertical ? height() : width();
  // Example for an upright slider 34 wide and 150 high: cap 18, travel start 10, length 150 - 18 -
  // 2 = 130. The centre then runs from 10 to 140 and the cap's edges stay 1 px inside.
  return std::max(1.0, along - CapLength() - 2.0);
}

// Pixel coordinate along the slider's long axis for a position.
qreal BitmapSlider::PixelFor(int position) const {
  // The floor of 1 avoids division by zero when min equals max; position min then maps to f = 0.
  const double span = std::max(1, max_ - min_);
  double f = (position - min_) / span;
  // Upright sliders grow upwards unless inverted; lying ones grow to the right.
  if (orientation_ == Qt::Vertical ? !inverted_ : inverted_) f = 1.0 - f;
  return TravelStart() + f * TravelLength();
}

int BitmapSlider::PositionAt(qreal pixel) const {
  double f = std::clamp((pixel - TravelStart()) / TravelLength(), 0.0, 1.0);
  if (orientation_ == Qt::Vertical ? !inverted_ : inverted_) f = 1.0 - f;
  // Pointers beyond either end clamp to Min or Max; nearbyint rounds to the nearest whole
  // position.
  return min_ + static_cast<int>(std::nearbyint(f * (max_ - min_)));
}

qreal BitmapSlider::Along(const QPointF& p) const {
  return orientation_ == Qt::Vertical ? p.y() : p.x();
}

QRectF BitmapSlider::CapRect() const {
  const qreal c = PixelFor(position_);
  const qreal len = CapLength();
  if (orientation_ == Qt::Vertical) return QRectF(1, c - len / 2, width() - 2, len);
  return QRectF(c - len / 2, 1, len, height() - 2);
}

void BitmapSlider::PressHook(MouseButton b, const QPointF& pos) {
  if (b != MouseButton::Left) return;
  if (CapRect().contains(pos)) {
    dragging_ = true;
    // The offset between pointer and cap centre is kept, so the grabbed point stays under the
    // pointer instead of the cap jumping.
    grabOffset_ = Along(pos) - PixelFor(position_);
    return;
  }
  // A press beside the cap moves one page towards the pointer.
  const bool towardsLarger =
      (Along(pos) < PixelFor(position_)) == (orientation_ == Qt::Vertical ? !inverted_ : inverted_);
  SetPosition(position_ + (towardsLarger ? pageSize_ : -pageSize_));
}

void BitmapSlider::MoveHook(const QPointF& pos) {
  // Only a drag that began on the cap moves the position; page presses do nothing while the
  // pointer moves.
  if (dragging_) SetPosition(PositionAt(Along(pos) - grabOffset_));
}

void BitmapSlider::ReleaseHook(MouseButton b, const QPointF&) {
  if (b == MouseButton::Left) dragging_ = false;
}

void BitmapSlider::keyPressEvent(QKeyEvent* e) {
  // Up and Right move towards Max whatever the orientation; an inverted slider swaps them
  // so that the key follows the cap.
  const int dir = inverted_ ? -1 : 1;
  switch (e->key()) {
    case Qt::Key_Up:
    case Qt::Key_Right:
      SetPosition(position_ + dir * lineSize_);
      break;
    case Qt::Key_Down:
    case Qt::Key_Left:
      SetPosition(position_ - dir * lineSize_);
      break;
    case Qt::Key_PageUp:
      SetPosition(position_ + dir * pageSize_);
      break;
    case Qt::Key_PageDown:
      SetPosition(position_ - dir * pageSize_);
      break;
    // Home and End ignore inversion and go straight to Min and Max.
    case Qt::Key_Home:
      SetPosition(min_);
      break;
    case Qt::Key_End:
      SetPosition(max_);
      break;
    default:
      // Other keys go to the base class and are not accepted here.
      Control::keyPressEvent(e);
      return;
  }
  e->accept();
}

void BitmapSlider::wheelEvent(QWheelEvent* e) {
  // 120 angle units make one notch. Smaller high-resolution deltas truncate to 0 and do not move.
  // Wheel up always raises the position, whatever the inversion.
  const int notches = e->angleDelta().y() / 120;
  if (notches != 0) SetPosition(position_ + notches * lineSize_);
  // Accepted even when nothing moved, so the wheel does not scroll a parent.
  e->accept();
}

void BitmapSlider::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing, true);
  const bool vertical = orientation_ == Qt::Vertical;
  const qreal across = vertical ? width() : height();
  const qreal grooveW = std::max(4.0, across * 0.16);
  const qreal c = across / 2;
  const qreal t0 = TravelStart(), t1 = TravelStart() + TravelLength();
  // Tick marks, with the zero mark longer and amber.
  if (tickInterval_ > 0 && max_ > min_) {
    // The first tick is the smallest multiple of the interval at or above min; e.g. min -20 and
    // interval 7 give ceil(-2.86) = -2, so the first tick is -14.
    const int first = static_cast<int>(std::ceil(min_ / double(tickInterval_))) * tickInterval_;
    for (int v = first; v <= max_; v += tickInterval_) {
      const qreal at = PixelFor(v);
      const bool zero = v == 0;
      p.setPen(QPen(zero ? theme::kAccent : theme::kTextDim, zero ? 1.5 : 1));
      // Ticks start grooveW from the centre on both sides, leaving the groove clear.
      const qreal len = zero ? across * 0.42 : across * 0.3;
      if (vertical) {
        p.drawLine(QPointF(c - len, at), QPointF(c - grooveW, at));
        p.drawLine(QPointF(c + grooveW, at), QPointF(c + len, at));
      } else {
        p.drawLine(QPointF(at, c - len), QPointF(at, c - grooveW));
        p.drawLine(QPointF(at, c + grooveW), QPointF(at, c + len));
      }
    }
  }
  // Groove.
  const QRectF groove = vertical ? QRectF(c - grooveW / 2, t0 - 3, grooveW, t1 - t0 + 6)
                                 : QRectF(t0 - 3, c - grooveW / 2, t1 - t0 + 6, grooveW);
  // The groove reaches 3 px past each end of the travel.
  p.setPen(QPen(theme::kDisplayEdge, 1));
  p.setBrush(theme::kDisplay);
  p.drawRoundedRect(groove, grooveW / 2, grooveW / 2);
  // Cap: a ribbed fader knob with a bright index line.
  const QRectF cap = CapRect().adjusted(1, 1, -1, -1);
  // The gradient runs across the cap's short side. The bright band from 0.45 to 0.55 forms its
  // ridge.
  QLinearGradient g(vertical ? cap.topLeft() : cap.topLeft(),
                    vertical ? cap.bottomLeft() : cap.topRight());
  const bool on = isEnabled();
  g.setColorAt(0, on ? theme::kCapTop.lighter(125) : theme::kCapTop);
  g.setColorAt(0.45, on ? theme::kCapBottom : theme::kPanel);
  g.setColorAt(0.55, on ? theme::kCapTop : theme::kPanel);
  g.setColorAt(1, theme::kCapBottom.darker(130));
  p.setPen(QPen(theme::kPanelDark, 1));
  // The reduced opacity stays set for the index line and focus ring that follow.
  if (!on) p.setOpacity(0.55);
  p.setBrush(g);
  p.drawRoundedRect(cap, 2.5, 2.5);
  const QColor index = on ? theme::kText.lighter(120) : theme::kTextDim;
  p.setPen(QPen(index, std::max(1.5, across * 0.05)));
  if (vertical)
    p.drawLine(QPointF(cap.left() + 3, cap.center().y()),
               QPointF(cap.right() - 3, cap.center().y()));
  else
    p.drawLine(QPointF(cap.center().x(), cap.top() + 3),
               QPointF(cap.center().x(), cap.bottom() - 3));
  if (hasFocus()) {
    p.setPen(QPen(theme::kAccent, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(cap.adjusted(-1, -1, 1, 1), 3, 3);
  }
}

}  // namespace vx
