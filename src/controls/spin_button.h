// The spin button: an up and a down arrow that step a value by Increment within Min..Max,
// once per press and repeatedly while held. The value itself is shown elsewhere (an LED
// beside it), as on the track info panels. Every change raises OnChange once; OnMouseUp
// tells the window that the user has let go.
#pragma once

#include <QTimer>

#include "controls/control.h"

namespace vx {

class SpinButton : public Control {
  Q_OBJECT

 public:
  // Delay before a held arrow repeats, and the repeat period.
  static constexpr int kRepeatDelayMs = 400;
  static constexpr int kRepeatMs = 60;

  explicit SpinButton(QWidget* parent = nullptr, Qt::Orientation o = Qt::Vertical);

  int Min() const { return min_; }
  int Max() const { return max_; }
  void SetRange(int min, int max);
  int Value() const { return value_; }
  void SetValue(int value);
  int Increment() const { return increment_; }
  void SetIncrement(int step) { increment_ = step > 0 ? step : 1; }
  void StepUp() { SetValue(Clamped(static_cast<long long>(value_) + increment_)); }
  void StepDown() { SetValue(Clamped(static_cast<long long>(value_) - increment_)); }

  QSize sizeHint() const override;

 signals:
  void OnChange(vx::Control* sender);

 protected:
  void PressHook(MouseButton b, const QPointF& pos) override;
  void ReleaseHook(MouseButton b, const QPointF& pos) override;
  void keyPressEvent(QKeyEvent* e) override;
  void changeEvent(QEvent* e) override;
  void hideEvent(QHideEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

 private:
  int Clamped(long long v) const;
  QRectF UpRect() const;
  QRectF DownRect() const;
  void Repeat();

  int min_ = 0;
  int max_ = 100;
  int value_ = 0;
  int increment_ = 1;
  Qt::Orientation orientation_;
  int held_ = 0;  // +1 up arrow held, -1 down arrow held
  QTimer repeat_;
};

}  // namespace vx
