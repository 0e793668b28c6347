#include "controls/entry_drag.h"

#include <QApplication>
#include <QDrag>
#include <QListWidget>
#include <QMimeData>
#include <QMouseEvent>
#include <utility>

namespace vx {

EntryDrag::EntryDrag(QListWidget* list, QString mime, QByteArray payload)
    : QObject(list),
      list_(list),
      viewport_(list->viewport()),
      mime_(std::move(mime)),
      payload_(std::move(payload)) {
  viewport_->installEventFilter(this);
}

QMimeData* EntryDrag::MakeMimeData() const {
  auto* data = new QMimeData;
  data->setData(mime_, payload_);
  return data;
}

bool EntryDrag::eventFilter(QObject* watched, QEvent* event) {
  // The list is not asked anything here except on mouse events: the filter also sees the
  // events of the list's own destruction.
  if (watched != viewport_) return QObject::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      const auto* mouse = static_cast<QMouseEvent*>(event);
      armed_ = mouse->button() == Qt::LeftButton &&
               list_->itemAt(mouse->position().toPoint()) != nullptr;
      pressAt_ = mouse->position().toPoint();
      return false;
    }
    case QEvent::MouseMove: {
      const auto* mouse = static_cast<QMouseEvent*>(event);
      if (!armed_ || !(mouse->buttons() & Qt::LeftButton)) return false;
      if ((mouse->position().toPoint() - pressAt_).manhattanLength() <
          QApplication::startDragDistance())
        return false;
      armed_ = false;
      // The press already made the line current and selected: the drop target asks for the
      // selected line, so the drag itself only says where it came from.
      auto* drag = new QDrag(list_);
      drag->setMimeData(MakeMimeData());
      drag->exec(Qt::CopyAction);
      return true;
    }
    case QEvent::MouseButtonRelease:
      armed_ = false;
      return false;
    default:
      return false;
  }
}

}  // namespace vx
