/*
 * Provides the drawing helpers shared by the controls: colour mixing, the label font, bevelled
 * panel and display-window outlines, the button cap, and the application style and palette. Each
 * paint helper saves and restores the painter, so callers keep their own pen, brush and render
 * hints. Apply installs Fusion when it can be created, plus a palette built from the theme colours
 * the controls paint with.
 */
#include "controls/theme.h"

#include <QApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPalette>
#include <QStyleFactory>

namespace vx::theme {

namespace {
QColor Mix(const QColor& a, const QColor& b, qreal t) {
  // Linear mix per channel, where t = 0 gives a and t = 1 gives b. Alpha is not mixed, so the
  // result is opaque; e.g. black and white at 0.45 give a 45% grey.
  return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t,
                          a.greenF() + (b.greenF() - a.greenF()) * t,
                          a.blueF() + (b.blueF() - a.blueF()) * t);
}
}  // namespace

QColor Unlit(const QColor& lit) {
  // A faint 11% step from the display background towards the colour, for unlit segments; Dimmed
  // below goes 45% of the way.
  return Mix(kDisplay, lit, 0.11);
}

QColor Dimmed(const QColor& color) {
  return Mix(kDisplay, color, 0.45);
}

QFont LabelFont(qreal pixelSize) {
  QFont f(QStringLiteral("DejaVu Sans Condensed"));
  f.setStyleHint(QFont::SansSerif);
  f.setBold(true);
  // The size is rounded to whole pixels, at least 6; e.g. 5.4 becomes 6.
  f.setPixelSize(qMax(6, qRound(pixelSize)));
  f.setLetterSpacing(QFont::PercentageSpacing, 104);
  return f;
}

void PaintPanel(QPainter& p, const QRectF& r) {
  p.save();
  // Antialiasing is off so the one-pixel bevel lines stay crisp. Light top and left with dark
  // bottom and right read as raised; PaintDisplayWindow reverses this to look recessed.
  p.setRenderHint(QPainter::Antialiasing, false);
  p.fillRect(r, kPanel);
  p.setPen(kPanelLight);
  p.drawLine(r.topLeft(), QPointF(r.right() - 1, r.top()));
  p.drawLine(r.topLeft(), QPointF(r.left(), r.bottom() - 1));
  p.setPen(kPanelDark);
  p.drawLine(QPointF(r.left(), r.bottom() - 1), QPointF(r.right() - 1, r.bottom() - 1));
  p.drawLine(QPointF(r.right() - 1, r.top()), QPointF(r.right() - 1, r.bottom() - 1));
  p.restore();
}

void PaintDisplayWindow(QPainter& p, const QRectF& r) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing, false);
  p.fillRect(r, kDisplay);
  p.setPen(kPanelDark);
  p.drawLine(r.topLeft(), QPointF(r.right() - 1, r.top()));
  p.drawLine(r.topLeft(), QPointF(r.left(), r.bottom() - 1));
  p.setPen(kDisplayEdge);
  p.drawLine(QPointF(r.left() + 1, r.bottom() - 1), QPointF(r.right() - 1, r.bottom() - 1));
  p.drawLine(QPointF(r.right() - 1, r.top() + 1), QPointF(r.right() - 1, r.bottom() - 1));
  p.restore();
}

void PaintCap(QPainter& p, const QRectF& r, bool pressed, bool enabled) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing, true);
  QRectF cap = r.adjusted(0.5, 0.5, -0.5, -0.5);
  // The well the cap sits in.
  p.setPen(Qt::NoPen);
  p.setBrush(kPanelDark);
  p.drawRoundedRect(cap, kCornerRadius + 1, kCornerRadius + 1);
  // A pressed face loses only 1 px at the bottom and is shifted down 1 px, so it looks pushed into
  // the well.
  QRectF face = cap.adjusted(1, 1, -1, pressed ? -1 : -2);
  if (pressed) face.translate(0, 1);
  QLinearGradient g(face.topLeft(), face.bottomLeft());
  QColor top = pressed ? kCapPressedTop : kCapTop;
  QColor bottom = pressed ? kCapPressedBottom : kCapBottom;
  if (!enabled) {
    // A disabled cap's colours move halfway towards the panel colour.
    top = Mix(kPanel, top, 0.5);
    bottom = Mix(kPanel, bottom, 0.5);
  }
  g.setColorAt(0, top);
  g.setColorAt(1, bottom);
  p.setBrush(g);
  // An unpressed face gets a highlight edge 12% towards white; a pressed one gets a dark edge.
  p.setPen(QPen(pressed ? kPanelDark : Mix(top, Qt::white, 0.12), 1));
  p.drawRoundedRect(face, kCornerRadius, kCornerRadius);
  p.restore();
}

void Apply(QApplication& app) {
  // If Fusion cannot be created, the current style is kept.
  if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) app.setStyle(fusion);
  QPalette pal;
  pal.setColor(QPalette::Window, kBody);
  pal.setColor(QPalette::WindowText, kText);
  pal.setColor(QPalette::Base, kDisplay);
  pal.setColor(QPalette::AlternateBase, kPanel);
  pal.setColor(QPalette::Text, kText);
  pal.setColor(QPalette::Button, kCapBottom);
  pal.setColor(QPalette::ButtonText, kText);
  pal.setColor(QPalette::Highlight, kAccent);
  pal.setColor(QPalette::HighlightedText, kDisplay);
  pal.setColor(QPalette::ToolTipBase, kPanel);
  pal.setColor(QPalette::ToolTipText, kText);
  pal.setColor(QPalette::PlaceholderText, kTextDim);
  // Text in all three text roles is drawn dim when disabled.
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    pal.setColor(QPalette::Disabled, role, kTextDim);
  app.setPalette(pal);
}

}  // namespace vx::theme
