// Mouse events delivered straight to a widget, with the button that changed and the buttons
// held, as the window system would deliver them.
#pragma once

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>

namespace vx::test {

inline void Mouse(QWidget* w, QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons held,
                  QPoint pos, Qt::KeyboardModifiers keys = Qt::NoModifier) {
  const QPointF local(pos);
  QMouseEvent e(type, local, w->mapToGlobal(local), button, held, keys);
  QApplication::sendEvent(w, &e);
}

inline void Press(QWidget* w, Qt::MouseButton b, QPoint pos,
                  Qt::KeyboardModifiers keys = Qt::NoModifier) {
  Mouse(w, QEvent::MouseButtonPress, b, b, pos, keys);
}

inline void Release(QWidget* w, Qt::MouseButton b, QPoint pos,
                    Qt::KeyboardModifiers keys = Qt::NoModifier) {
  Mouse(w, QEvent::MouseButtonRelease, b, Qt::NoButton, pos, keys);
}

inline void Move(QWidget* w, Qt::MouseButtons held, QPoint pos) {
  Mouse(w, QEvent::MouseMove, Qt::NoButton, held, pos);
}

inline void ClickAt(QWidget* w, Qt::MouseButton b, QPoint pos) {
  Press(w, b, pos);
  Release(w, b, pos);
}

}  // namespace vx::test
