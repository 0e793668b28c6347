// Counts the paint events a widget receives and the area they cover, to check that a
// control repaints only what changed.
#pragma once

#include <QApplication>
#include <QEvent>
#include <QObject>
#include <QPaintEvent>
#include <QRegion>

namespace vx::test {

class PaintCounter : public QObject {
 public:
  explicit PaintCounter(QWidget* w) : w_(w) { w->installEventFilter(this); }
  bool eventFilter(QObject* o, QEvent* e) override {
    if (o == w_ && e->type() == QEvent::Paint) {
      ++paints;
      region |= static_cast<QPaintEvent*>(e)->region();
    }
    return false;
  }
  // Delivers pending updates, then starts counting afresh.
  void Settle() {
    QApplication::processEvents();
    QApplication::processEvents();
    paints = 0;
    region = QRegion();
  }
  void Flush() {
    QApplication::processEvents();
    QApplication::processEvents();
  }
  int paints = 0;
  QRegion region;

 private:
  QWidget* w_;
};

}  // namespace vx::test
