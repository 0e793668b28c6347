// Small constructors for the track info window's buttons and LED labels, shared by its facts
// and cue panels.
#pragma once

#include <QRect>
#include <QString>

#include "controls/buttons.h"
#include "controls/led.h"

namespace vx::info {

inline SpeedButton* Button(QWidget* parent, const QString& caption, int tag, const QString& hint,
                           const QRect& r) {
  auto* b = new SpeedButton(parent);
  b->SetCaption(caption);
  b->SetTag(tag);
  b->SetHint(hint);
  b->setGeometry(r);
  return b;
}

inline LedLabel* Label(QWidget* parent, const QString& text, const QRect& r) {
  auto* l = new LedLabel(parent);
  l->SetCaption(text);
  l->setGeometry(r);
  return l;
}

}  // namespace vx::info
