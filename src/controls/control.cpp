/*
 * Turns Qt mouse and enable events into the control's signals and hooks. Each press, move and
 * release emits its signal with integer coordinates and the held keys and buttons, then calls its
 * hook with the exact position. A release ends in BeforeClick and OnClick only after a left press
 * that leftHeld_ carried to it.
 */
#include "controls/control.h"

#include <QEvent>
#include <QMouseEvent>

namespace vx {

Control::Control(QWidget* parent) : QWidget(parent) {
  // Registration lets the two types travel through queued signal connections. Registering the same
  // type again for every control is allowed by Qt.
  qRegisterMetaType<vx::MouseButton>();
  qRegisterMetaType<vx::ShiftState>();
}

ShiftState Control::ShiftOf(const QMouseEvent* e) {
  return {e->modifiers(), e->buttons()};
}

bool Control::ToButton(Qt::MouseButton b, MouseButton* out) {
  switch (b) {
    case Qt::LeftButton:
      *out = MouseButton::Left;
      return true;
    case Qt::RightButton:
      *out = MouseButton::Right;
      return true;
    case Qt::MiddleButton:
      *out = MouseButton::Middle;
      return true;
    default:
      return false;
  }
}

void Control::mousePressEvent(QMouseEvent* e) {
  MouseButton b;
  // Other buttons, such as back and forward, raise neither a signal nor a hook.
  if (!ToButton(e->button(), &b)) return;
  if (b == MouseButton::Left) leftHeld_ = true;
  const QPoint pos = e->position().toPoint();
  emit OnMouseDown(this, b, ShiftOf(e), pos.x(), pos.y());
  PressHook(b, e->position());
}

void Control::mouseDoubleClickEvent(QMouseEvent* e) {
  mousePressEvent(e);
  if (e->button() == Qt::LeftButton) emit OnDblClick(this);
}

void Control::mouseMoveEvent(QMouseEvent* e) {
  const QPoint pos = e->position().toPoint();
  emit OnMouseMove(this, ShiftOf(e), pos.x(), pos.y());
  MoveHook(e->position());
}

void Control::mouseReleaseEvent(QMouseEvent* e) {
  MouseButton b;
  if (!ToButton(e->button(), &b)) return;
  const QPoint pos = e->position().toPoint();
  // This is worked out before leftHeld_ is cleared. A left release after dragging off the control
  // still emits OnMouseUp, but it gives no click.
  const bool click = b == MouseButton::Left && leftHeld_ && rect().contains(pos);
  if (b == MouseButton::Left) leftHeld_ = false;
  emit OnMouseUp(this, b, ShiftOf(e), pos.x(), pos.y());
  ReleaseHook(b, e->position());
  if (click && isEnabled()) {
    BeforeClick();
    emit OnClick(this);
  }
}

void Control::changeEvent(QEvent* e) {
  if (e->type() == QEvent::EnabledChange) {
    // Clearing the flag on disable means a press held across a disable and enable never counts as
    // a click.
    if (!isEnabled()) leftHeld_ = false;
    update();
  }
  QWidget::changeEvent(e);
}

}  // namespace vx
