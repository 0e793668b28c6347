// Small helpers the windows use to lay out painted controls on a panel at fixed places: print
// on the panel, LED windows, digits and labels, and buttons with glyph, hint and Tag.
#pragma once

#include <QLabel>

#include "controls/buttons.h"
#include "controls/led.h"
#include "controls/theme.h"

namespace vx::layout {

// Small engraved print on a panel.
inline QLabel* Print(QWidget* parent, const QString& text, int x, int y, int w = 80, int h = 12,
                     Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter) {
  auto* l = new QLabel(text.toUpper(), parent);
  l->setFont(theme::LabelFont(9));
  QPalette pal = l->palette();
  pal.setColor(QPalette::WindowText, theme::kTextDim.lighter(135));
  l->setPalette(pal);
  l->setAlignment(align);
  l->setGeometry(x, y, w, h);
  return l;
}

template <typename T>
T* Place(T* w, int x, int y, int width, int height) {
  w->setGeometry(x, y, width, height);
  return w;
}

inline LedNumber* Number(QWidget* parent, int digits, bool zeros, int value, const QColor& color) {
  auto* n = new LedNumber(parent);
  n->SetDigits(digits);
  n->SetLeadingZeros(zeros);
  n->SetValue(value);
  n->SetColor(color);
  return n;
}

inline LedDigit* Digit(QWidget* parent, QChar c, const QColor& color, bool framed = true) {
  auto* d = new LedDigit(parent);
  d->SetChar(c);
  d->SetColor(color);
  d->SetFramed(framed);
  return d;
}

// An empty LED window behind digits that share it (a time, the clock, the pitch).
inline void Window(QWidget* parent, int x, int y, int w, int h) {
  auto* glass = new LedLabel(parent);
  glass->SetFramed(true);
  glass->setGeometry(x, y, w, h);
}

template <typename T>
T* Bare(T* display) {
  display->SetFramed(false);
  return display;
}

inline LedLabel* Label(QWidget* parent, const QString& text, const QColor& color, bool framed) {
  auto* l = new LedLabel(parent);
  l->SetCaption(text);
  l->SetColor(color);
  l->SetFramed(framed);
  return l;
}

template <typename T>
T* Button(QWidget* parent, Glyph glyph, const QString& caption, const QString& hint, int tag) {
  auto* b = new T(parent);
  b->SetGlyph(glyph);
  b->SetCaption(caption);
  b->SetHint(hint);
  b->SetTag(tag);
  return b;
}

}  // namespace vx::layout
