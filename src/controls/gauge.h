// The LED gauge: a bar of LED segments used as progress bar (position in percent, green,
// then amber from 65, red from 90), as buffer gauge and, upright, as fader level gauge. Any
// position is accepted and drawn limited to 0..100, so a drag beyond the ends is harmless.
// Mouse events come from Control; PercentAt turns a pointer position into the percent the
// windows' drag handlers use.
#pragma once

#include <QColor>
#include <vector>

#include "controls/control.h"

namespace vx {

class LedGauge : public Control {
  Q_OBJECT

 public:
  explicit LedGauge(QWidget* parent = nullptr, Qt::Orientation o = Qt::Horizontal);

  int Position() const { return position_; }
  void SetPosition(int percent);
  Qt::Orientation Orientation() const { return orientation_; }
  void SetOrientation(Qt::Orientation o);

  // Where the colours change, in percent of the bar.
  int AmberFrom() const { return amberFrom_; }
  int RedFrom() const { return redFrom_; }
  void SetThresholds(int amberFrom, int redFrom);
  void SetColors(const QColor& low, const QColor& mid, const QColor& high);
  // The colour of the part of the bar at this percent.
  QColor ColorAt(int percent) const;

  // Percent of the bar at a pointer position: x / width x 100 (y from the bottom for an
  // upright gauge), rounded, halves to even; not limited, so positions left of or beyond
  // the bar give values below 0 or above 100.
  int PercentAt(int x, int y = 0) const;

  // Segments lit for the current position (what is on screen).
  int LitSegments() const;
  int SegmentCount() const;

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  int LitFor(int position) const;
  QRect SegmentSpan(int from, int to) const;  // segments [from, to)
  const QRect& SegmentRect(int i) const;
  QRect ComputeSegmentRect(int i, int n) const;
  // Segment rectangles for the current size: painting runs 20 times a second per meter.
  mutable std::vector<QRect> segments_;
  mutable QSize segmentsFor_;

  int position_ = 0;
  Qt::Orientation orientation_;
  int amberFrom_ = 65;
  int redFrom_ = 90;
  QColor low_, mid_, high_;
};

}  // namespace vx
