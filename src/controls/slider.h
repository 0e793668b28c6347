// The bitmap slider: a fader with a recessed groove and a cap, upright or lying, used for the
// pitch, the channel faders, the crossfader and the balances. Position is always within
// Min..Max; every change of Position, by mouse, key, wheel or code, raises OnChange once.
#pragma once

#include "controls/control.h"

namespace vx {

class BitmapSlider : public Control {
  Q_OBJECT

 public:
  explicit BitmapSlider(QWidget* parent = nullptr, Qt::Orientation o = Qt::Vertical);

  int Min() const { return min_; }
  int Max() const { return max_; }
  // Re-ranging keeps Position inside the new range (raising OnChange if it moves).
  void SetRange(int min, int max);
  int Position() const { return position_; }
  void SetPosition(int position);
  int PageSize() const { return pageSize_; }
  void SetPageSize(int n) { pageSize_ = n > 0 ? n : 1; }
  int LineSize() const { return lineSize_; }
  void SetLineSize(int n) { lineSize_ = n > 0 ? n : 1; }
  Qt::Orientation Orientation() const { return orientation_; }
  // Upright sliders have Max at the top; Inverted puts Min there (a pitch fader that reads
  // minus at the top).
  bool Inverted() const { return inverted_; }
  void SetInverted(bool on);
  // Tick marks beside the groove, every this many units (0 = none), with a longer mark at 0.
  void SetTickInterval(int units);

  QSize sizeHint() const override;

 signals:
  void OnChange(vx::Control* sender);

 protected:
  void PressHook(MouseButton b, const QPointF& pos) override;
  void MoveHook(const QPointF& pos) override;
  void ReleaseHook(MouseButton b, const QPointF& pos) override;
  void keyPressEvent(QKeyEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

 private:
  // Travel of the cap's centre along the groove, in pixels, and the conversions.
  int CapLength() const;
  qreal TravelStart() const;
  qreal TravelLength() const;
  qreal PixelFor(int position) const;
  int PositionAt(qreal pixel) const;
  QRectF CapRect() const;
  qreal Along(const QPointF& p) const;

  int min_ = 0;
  int max_ = 100;
  int position_ = 0;
  int pageSize_ = 10;
  int lineSize_ = 1;
  int tickInterval_ = 0;
  Qt::Orientation orientation_;
  bool inverted_ = false;
  bool dragging_ = false;
  qreal grabOffset_ = 0;
};

}  // namespace vx
