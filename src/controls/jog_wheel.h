// The jog wheel used as level knob (main and monitor volume): a knob with an amber LED ring
// that shows the value over a 270-degree sweep. Dragging up or right turns it up, the mouse
// wheel and the arrow keys step it. Value is always within Min..Max; every change raises
// OnChange once.
#pragma once

#include "controls/control.h"

namespace vx {

class JogWheel : public Control {
  Q_OBJECT

 public:
  // Pixels of drag for the whole range.
  static constexpr int kDragSpan = 200;

  explicit JogWheel(QWidget* parent = nullptr);

  int Min() const { return min_; }
  int Max() const { return max_; }
  void SetRange(int min, int max);
  int Value() const { return value_; }
  void SetValue(int value);
  // Change per wheel notch or key press; by default a fiftieth of the range, at least 1.
  int Step() const;
  void SetStep(int step) { step_ = step; }

  QSize sizeHint() const override { return {56, 56}; }

 signals:
  void OnChange(vx::Control* sender);

 protected:
  void PressHook(MouseButton b, const QPointF& pos) override;
  void MoveHook(const QPointF& pos) override;
  void ReleaseHook(MouseButton b, const QPointF& pos) override;
  void wheelEvent(QWheelEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

 private:
  int min_ = 0;
  int max_ = 100;
  int value_ = 0;
  int step_ = 0;
  bool dragging_ = false;
  QPointF dragStart_;
  int dragValue_ = 0;
};

}  // namespace vx
