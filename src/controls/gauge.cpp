/*
 * Draws a bar of LED segments whose lit count follows a percent position, each segment coloured by
 * where it sits in the bar. The segment rectangles are cached per widget size and rebuilt on first
 * use after a resize or orientation change. SetPosition repaints only the segments whose lit state
 * changed, and paintEvent redraws just the segments inside the dirty rectangle.
 */
#include "controls/gauge.h"

#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "controls/theme.h"

namespace vx {

LedGauge::LedGauge(QWidget* parent, Qt::Orientation o)
    : Control(parent),
      orientation_(o),
      low_(theme::kLedGreen),
      mid_(theme::kLedAmber),
      high_(theme::kLedRed) {
  setAttribute(Qt::WA_OpaquePaintEvent, true);
}

QSize LedGauge::sizeHint() const {
  return orientation_ == Qt::Horizontal ? QSize(200, 14) : QSize(12, 120);
}

void LedGauge::SetOrientation(Qt::Orientation o) {
  orientation_ = o;
  // Clearing the cached size makes SegmentRect rebuild the rectangles for the new axis, even
  // though the widget size itself is unchanged.
  segmentsFor_ = QSize();
  update();
}

void LedGauge::SetThresholds(int amberFrom, int redFrom) {
  amberFrom_ = amberFrom;
  redFrom_ = redFrom;
  update();
}

void LedGauge::SetColors(const QColor& low, const QColor& mid, const QColor& high) {
  low_ = low;
  mid_ = mid;
  high_ = high;
  update();
}

QColor LedGauge::ColorAt(int percent) const {
  if (percent >= redFrom_) return high_;
  if (percent >= amberFrom_) return mid_;
  return low_;
}

int LedGauge::PercentAt(int x, int y) const {
  if (orientation_ == Qt::Horizontal) {
    if (width() <= 0) return 0;
    // Rounds to nearest with ties to even: on a 200 px bar, x = 129 gives 64.5, so 64, and x = 131
    // gives 65.5, so 66.
    return static_cast<int>(std::nearbyint(static_cast<double>(x) / width() * 100.0));
  }
  if (height() <= 0) return 0;
  return static_cast<int>(std::nearbyint(static_cast<double>(height() - y) / height() * 100.0));
}

int LedGauge::SegmentCount() const {
  // The 4 px taken off is the 2 px border on each side that ComputeSegmentRect also leaves out.
  const int length = (orientation_ == Qt::Horizontal ? width() : height()) - 4;
  return std::max(1, length / theme::kSegmentPitch);
}

int LedGauge::LitFor(int position) const {
  const int p = std::clamp(position, 0, 100);
  // With 40 segments, position 65 lights 26 segments and 150 is clamped to 100, so all 40.
  return static_cast<int>(std::nearbyint(p * SegmentCount() / 100.0));
}

int LedGauge::LitSegments() const {
  return LitFor(position_);
}

void LedGauge::SetPosition(int percent) {
  if (percent == position_) return;
  const int before = LitFor(position_);
  position_ = percent;
  const int after = LitFor(position_);
  // Only the strip between the old and new lit counts is repainted; a position change that lights
  // the same number of segments repaints nothing.
  if (before != after) update(SegmentSpan(std::min(before, after), std::max(before, after)));
}

const QRect& LedGauge::SegmentRect(int i) const {
  if (segmentsFor_ != size()) {
    const int n = SegmentCount();
    segments_.resize(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) segments_[static_cast<size_t>(k)] = ComputeSegmentRect(k, n);
    segmentsFor_ = size();
  }
  return segments_.at(static_cast<size_t>(i));
}

QRect LedGauge::ComputeSegmentRect(int i, int n) const {
  const QRect inner = rect().adjusted(2, 2, -2, -2);
  if (orientation_ == Qt::Horizontal) {
    const int x0 = inner.left() + i * inner.width() / n;
    // Integer division spreads the leftover pixels across the segments, and the gap is cut from
    // each segment's far end; std::max keeps every segment at least 1 px.
    const int x1 = inner.left() + (i + 1) * inner.width() / n - theme::kSegmentGap;
    return QRect(x0, inner.top(), std::max(1, x1 - x0), inner.height());
  }
  // Upright: segment 0 at the bottom.
  const int y1 = inner.bottom() + 1 - i * inner.height() / n;
  const int y0 = inner.bottom() + 1 - (i + 1) * inner.height() / n + theme::kSegmentGap;
  return QRect(inner.left(), y0, inner.width(), std::max(1, y1 - y0));
}

QRect LedGauge::SegmentSpan(int from, int to) const {
  // An empty or reversed range gives an empty rectangle, and update() ignores an empty rectangle.
  if (from >= to) return {};
  return SegmentRect(from).united(SegmentRect(to - 1));
}

void LedGauge::resizeEvent(QResizeEvent* e) {
  Control::resizeEvent(e);
  update();
}

void LedGauge::paintEvent(QPaintEvent* e) {
  QPainter p(this);
  p.setClipRegion(e->region());
  // Only a full repaint draws the framed window; a partial one refills just the inner display area
  // so that the frame is left untouched.
  if (e->rect().contains(rect()))
    theme::PaintDisplayWindow(p, rect());
  else
    p.fillRect(e->rect() & rect().adjusted(2, 2, -2, -2), theme::kDisplay);
  const int n = SegmentCount();
  const int lit = LitSegments();
  const bool enabled = isEnabled();
  for (int i = 0; i < n; ++i) {
    const QRect& r = SegmentRect(i);
    if (!e->rect().intersects(r)) continue;
    // A segment takes the colour of the percent at its start, so with 40 segments the amber band
    // starts at segment 26 (65 %).
    const QColor c = ColorAt(i * 100 / n);
    p.fillRect(r, i < lit ? (enabled ? c : theme::Dimmed(c)) : theme::Unlit(c));
  }
}

}  // namespace vx
