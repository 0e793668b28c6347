// A console panel: the raised surface the other controls sit on, with an optional engraved
// title. Windows build their sections (deck, mixer, top and bottom bars) from it.
#pragma once

#include "controls/control.h"

namespace vx {

class Panel : public Control {
  Q_OBJECT

 public:
  explicit Panel(QWidget* parent = nullptr, const QString& title = QString());

  QString Caption() const { return title_; }
  void SetCaption(const QString& title);
  // Space the title takes at the top, for layouts.
  int TitleHeight() const { return title_.isEmpty() ? 0 : 16; }

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  QString title_;
};

}  // namespace vx
