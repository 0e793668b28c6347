// The base of every display control: the integer Tag the windows' shared handlers dispatch
// on, the hint, and the mouse events with the button that caused them and the keys and
// buttons held, as the deck, console and info window handlers expect them.
#pragma once

#include <QWidget>

namespace vx {

enum class MouseButton { Left, Right, Middle };

// Keys and mouse buttons held while a mouse event happened.
struct ShiftState {
  Qt::KeyboardModifiers keys = Qt::NoModifier;
  Qt::MouseButtons buttons = Qt::NoButton;

  // Only the left button, no key and no other button.
  bool LeftAlone() const { return keys == Qt::NoModifier && buttons == Qt::LeftButton; }
};

class Control : public QWidget {
  Q_OBJECT

 public:
  explicit Control(QWidget* parent = nullptr);

  int Tag() const { return tag_; }
  void SetTag(int tag) { tag_ = tag; }
  bool Enabled() const { return isEnabled(); }
  void SetEnabled(bool on) { setEnabled(on); }
  QString Hint() const { return toolTip(); }
  void SetHint(const QString& hint) { setToolTip(hint); }

 signals:
  void OnMouseDown(vx::Control* sender, vx::MouseButton button, vx::ShiftState shift, int x, int y);
  void OnMouseMove(vx::Control* sender, vx::ShiftState shift, int x, int y);
  void OnMouseUp(vx::Control* sender, vx::MouseButton button, vx::ShiftState shift, int x, int y);
  void OnClick(vx::Control* sender);
  void OnDblClick(vx::Control* sender);

 protected:
  // The second press of a double click counts as a press too (a tap button must see every
  // tap); OnDblClick comes after it.
  void mousePressEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void changeEvent(QEvent* e) override;

  // Hooks for the controls: called around the events above. A click is a left press and
  // release on the control; PressHook/ReleaseHook run after OnMouseDown/OnMouseUp.
  virtual void PressHook(MouseButton, const QPointF&) {}
  virtual void MoveHook(const QPointF&) {}
  virtual void ReleaseHook(MouseButton, const QPointF&) {}
  // Called between OnMouseUp and OnClick (buttons change their Down state here).
  virtual void BeforeClick() {}
  bool LeftHeld() const { return leftHeld_; }

  static ShiftState ShiftOf(const QMouseEvent* e);
  static bool ToButton(Qt::MouseButton b, MouseButton* out);

 private:
  int tag_ = 0;
  bool leftHeld_ = false;
};

}  // namespace vx

Q_DECLARE_METATYPE(vx::MouseButton)
Q_DECLARE_METATYPE(vx::ShiftState)
