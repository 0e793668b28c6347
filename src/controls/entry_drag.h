// EntryDrag: lets the lines of a list be dragged onto another part of the window (a deck's
// load targets). A left-button drag that starts on a line carries `mime` with `payload`;
// presses and clicks reach the list as before, so selecting a line is unchanged.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QPoint>
#include <QString>

class QListWidget;
class QMimeData;
class QWidget;

namespace vx {

class EntryDrag : public QObject {
  Q_OBJECT

 public:
  // Watches list's viewport; owned by the list.
  EntryDrag(QListWidget* list, QString mime, QByteArray payload);

  // What a drag from the list carries (a new object; the caller or the drag owns it).
  QMimeData* MakeMimeData() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QListWidget* list_;
  QWidget* viewport_;
  QString mime_;
  QByteArray payload_;
  QPoint pressAt_;
  bool armed_ = false;
};

}  // namespace vx
