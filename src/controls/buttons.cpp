/*
 * Paints and handles a family of panel buttons: a shared vector glyph painter, a base button with
 * latching and grouping, and three painted variants. PaintGlyph fits a glyph's unit-square drawing
 * into a rect and fills or strokes it in one color. ButtonBase keeps two separate states. held_
 * comes from the mouse hooks and drives the pressed look. down_ is the latched state; when the
 * group index is nonzero, setting it releases siblings under the same parent that share the index.
 * SpeedButton uses the base painting, BitmapButton draws a lit ring around its glyph, and
 * BitmapSwitch is a lever that flips down_ on every click.
 */
#include "controls/buttons.h"

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

#include "controls/theme.h"

namespace vx {

namespace {

// Builds a closed triangle in the box (x0,y0)-(x1,y1) with its apex at the box's vertical middle,
// on the right edge when pointRight and on the left otherwise; e.g. (0.28, 0.18, 0.80, 0.82, true)
// gives apex (0.80, 0.5).
QPainterPath Triangle(qreal x0, qreal y0, qreal x1, qreal y1, bool pointRight) {
  QPainterPath path;
  if (pointRight) {
    path.moveTo(x0, y0);
    path.lineTo(x1, (y0 + y1) / 2);
    path.lineTo(x0, y1);
  } else {
    path.moveTo(x1, y0);
    path.lineTo(x0, (y0 + y1) / 2);
    path.lineTo(x1, y1);
  }
  path.closeSubpath();
  return path;
}

}  // namespace

// Uses the shorter side s of r and maps 0..1 onto an s-by-s square centered in r; e.g. r = 40x20
// at the origin gives s = 20 and a translation to (10, 0). Filled glyphs build path, which is
// drawn at the end, while stroked parts are drawn directly. save/restore hand the caller back its
// transform, pen and brush.
void PaintGlyph(QPainter& p, Glyph glyph, const QRectF& r, const QColor& color) {
  if (glyph == Glyph::None) return;
  const qreal s = qMin(r.width(), r.height());
  p.save();
  p.setRenderHint(QPainter::Antialiasing, true);
  p.translate(r.center().x() - s / 2, r.center().y() - s / 2);
  p.scale(s, s);  // glyphs are drawn in a unit square
  p.setPen(Qt::NoPen);
  p.setBrush(color);
  // Width 0.11 is in unit-square units, so after scaling it is 11% of s, e.g. 2.2 px when s = 20.
  QPen stroke(color, 0.11, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  QPainterPath path;
  switch (glyph) {
    case Glyph::None:
      break;
    case Glyph::Play:
      path = Triangle(0.28, 0.18, 0.80, 0.82, true);
      break;
    case Glyph::Pause:
      path.addRect(QRectF(0.26, 0.2, 0.17, 0.6));
      path.addRect(QRectF(0.57, 0.2, 0.17, 0.6));
      break;
    case Glyph::PlayPause:
      path = Triangle(0.10, 0.24, 0.50, 0.76, true);
      path.addRect(QRectF(0.60, 0.24, 0.11, 0.52));
      path.addRect(QRectF(0.79, 0.24, 0.11, 0.52));
      break;
    case Glyph::Cue:
      // The letters are drawn as strokes so that they stay crisp at every size.
      p.setPen(stroke);
      p.setBrush(Qt::NoBrush);
      // Qt arc angles are in sixteenths of a degree; starting at 45° and sweeping 270°
      // counterclockwise leaves the gap on the right.
      p.drawArc(QRectF(0.06, 0.28, 0.28, 0.44), 45 * 16, 270 * 16);
      p.drawLine(QPointF(0.42, 0.28), QPointF(0.42, 0.58));
      p.drawArc(QRectF(0.42, 0.44, 0.2, 0.28), 180 * 16, 180 * 16);
      p.drawLine(QPointF(0.62, 0.28), QPointF(0.62, 0.58));
      p.drawLine(QPointF(0.74, 0.28), QPointF(0.74, 0.72));
      p.drawLine(QPointF(0.74, 0.28), QPointF(0.94, 0.28));
      p.drawLine(QPointF(0.74, 0.5), QPointF(0.9, 0.5));
      p.drawLine(QPointF(0.74, 0.72), QPointF(0.94, 0.72));
      break;
    case Glyph::Stop:
      path.addRect(QRectF(0.24, 0.24, 0.52, 0.52));
      break;
    case Glyph::Previous:
      path = Triangle(0.30, 0.22, 0.78, 0.78, false);
      path.addRect(QRectF(0.2, 0.22, 0.1, 0.56));
      break;
    case Glyph::Next:
      path = Triangle(0.22, 0.22, 0.70, 0.78, true);
      path.addRect(QRectF(0.70, 0.22, 0.1, 0.56));
      break;
    case Glyph::SeekRev:
      path = Triangle(0.12, 0.26, 0.50, 0.74, false);
      path.addPath(Triangle(0.50, 0.26, 0.88, 0.74, false));
      break;
    case Glyph::SeekFwd:
      path = Triangle(0.12, 0.26, 0.50, 0.74, true);
      path.addPath(Triangle(0.50, 0.26, 0.88, 0.74, true));
      break;
    case Glyph::Load:
      path.moveTo(0.5, 0.16);
      path.lineTo(0.84, 0.56);
      path.lineTo(0.16, 0.56);
      path.closeSubpath();
      path.addRect(QRectF(0.16, 0.68, 0.68, 0.12));
      break;
    case Glyph::Loop: {
      p.setPen(stroke);
      p.setBrush(Qt::NoBrush);
      // A 300° sweep from 30° leaves a 60° gap on the right, where the filled arrow head sits.
      p.drawArc(QRectF(0.18, 0.26, 0.64, 0.48), 30 * 16, 300 * 16);
      // The pen is cleared so the head is filled without the thick outline.
      p.setPen(Qt::NoPen);
      p.setBrush(color);
      QPainterPath head;
      head.moveTo(0.86, 0.26);
      head.lineTo(0.86, 0.50);
      head.lineTo(0.64, 0.40);
      head.closeSubpath();
      path = head;
      break;
    }
    case Glyph::Plus:
      path.addRect(QRectF(0.2, 0.44, 0.6, 0.12));
      path.addRect(QRectF(0.44, 0.2, 0.12, 0.6));
      // Winding fill keeps the square where the two bars overlap filled; the default odd-even rule
      // would leave it hollow.
      path.setFillRule(Qt::WindingFill);
      break;
    case Glyph::Minus:
      path.addRect(QRectF(0.2, 0.44, 0.6, 0.12));
      break;
    case Glyph::Reset:
      p.setPen(stroke);
      p.setBrush(Qt::NoBrush);
      p.drawEllipse(QRectF(0.28, 0.28, 0.44, 0.44));
      p.drawLine(QPointF(0.5, 0.12), QPointF(0.5, 0.88));
      break;
    case Glyph::Info:
      path.addEllipse(QRectF(0.43, 0.16, 0.14, 0.14));
      path.addRect(QRectF(0.44, 0.38, 0.12, 0.44));
      break;
    case Glyph::Power:
      p.setPen(stroke);
      p.setBrush(Qt::NoBrush);
      // A negative span sweeps clockwise from the start angle.
      p.drawArc(QRectF(0.2, 0.22, 0.6, 0.6), 120 * 16, -240 * 16);
      p.drawLine(QPointF(0.5, 0.14), QPointF(0.5, 0.48));
      break;
    case Glyph::Up:
      path.moveTo(0.5, 0.26);
      path.lineTo(0.82, 0.70);
      path.lineTo(0.18, 0.70);
      path.closeSubpath();
      break;
    case Glyph::Down:
      path.moveTo(0.5, 0.74);
      path.lineTo(0.82, 0.30);
      path.lineTo(0.18, 0.30);
      path.closeSubpath();
      break;
    case Glyph::Headphones:
      p.setPen(stroke);
      p.setBrush(Qt::NoBrush);
      // Angles 0 to 180° give the upper half circle as the headband; the ear cups after it are
      // filled with the pen cleared.
      p.drawArc(QRectF(0.18, 0.18, 0.64, 0.64), 0, 180 * 16);
      p.setPen(Qt::NoPen);
      p.setBrush(color);
      path.addRoundedRect(QRectF(0.12, 0.48, 0.16, 0.3), 0.05, 0.05);
      path.addRoundedRect(QRectF(0.72, 0.48, 0.16, 0.3), 0.05, 0.05);
      break;
    case Glyph::Close:
      p.setPen(stroke);
      p.drawLine(QPointF(0.26, 0.26), QPointF(0.74, 0.74));
      p.drawLine(QPointF(0.74, 0.26), QPointF(0.26, 0.74));
      break;
  }
  // Purely stroked glyphs leave path empty; Loop and Headphones draw strokes first and then fill
  // their path.
  if (!path.isEmpty()) p.drawPath(path);
  p.restore();
}

// With NoFocus, a click does not take keyboard focus from other widgets.
ButtonBase::ButtonBase(QWidget* parent) : Control(parent), ledColor_(theme::kAccent) {
  setFocusPolicy(Qt::NoFocus);
}

// An unchanged value returns early without a repaint. Latching releases the rest of the group
// before the repaint, giving radio-style exclusivity.
void ButtonBase::SetDown(bool down) {
  if (down == down_) return;
  down_ = down;
  if (down_) ReleaseOthersInGroup();
  update();
}

// A button that is already down enforces exclusivity in its new group at once.
void ButtonBase::SetGroupIndex(int group) {
  groupIndex_ = group;
  if (down_) ReleaseOthersInGroup();
}

void ButtonBase::SetCaption(const QString& caption) {
  if (caption == caption_) return;
  caption_ = caption;
  update();
}

void ButtonBase::SetGlyph(vx::Glyph glyph) {
  if (glyph == glyph_) return;
  glyph_ = glyph;
  update();
}

void ButtonBase::SetLedColor(const QColor& c) {
  if (c == ledColor_) return;
  ledColor_ = c;
  update();
}

// Group 0 means ungrouped. Only direct children of the same parent are compared, so equal indices
// under different parents never interact.
std::vector<ButtonBase*> ButtonBase::OthersInGroup() const {
  std::vector<ButtonBase*> others;
  if (groupIndex_ == 0 || parentWidget() == nullptr) return others;
  const auto siblings = parentWidget()->findChildren<ButtonBase*>(Qt::FindDirectChildrenOnly);
  for (ButtonBase* b : siblings)
    if (b != this && b->groupIndex_ == groupIndex_) others.push_back(b);
  return others;
}

// Siblings' down_ is written directly instead of through SetDown, so one release does not trigger
// further releases.
void ButtonBase::ReleaseOthersInGroup() {
  for (ButtonBase* b : OthersInGroup()) {
    if (b->down_) {
      b->down_ = false;
      b->update();
    }
  }
}

// Only current group members get the flag; a button that joins the group later keeps its own
// value.
void ButtonBase::SetAllowAllUp(bool on) {
  allowAllUp_ = on;
  for (ButtonBase* b : OthersInGroup()) b->allowAllUp_ = on;
}

QSize ButtonBase::sizeHint() const {
  return {34, 24};
}

// Only the left button starts a hold; the hold begins as inside.
void ButtonBase::PressHook(MouseButton b, const QPointF&) {
  if (b != MouseButton::Left) return;
  held_ = true;
  heldInside_ = true;
  update();
}

// A repaint happens only when the pointer crosses the widget edge during a hold, e.g. a move to
// (-3, 5) flips heldInside_ to false.
void ButtonBase::MoveHook(const QPointF& pos) {
  if (!held_) return;
  const bool inside = rect().contains(pos.toPoint());
  if (inside != heldInside_) {
    heldInside_ = inside;
    update();
  }
}

// A release of any other button leaves the hold in place.
void ButtonBase::ReleaseHook(MouseButton b, const QPointF&) {
  if (b != MouseButton::Left || !held_) return;
  held_ = false;
  update();
}

// Ungrouped buttons do not latch here. A grouped button that is up goes down; one that is down
// comes up only when allowAllUp_ is set, so otherwise one member stays latched.
void ButtonBase::BeforeClick() {
  if (groupIndex_ == 0) return;
  if (!down_)
    SetDown(true);
  else if (allowAllUp_)
    SetDown(false);
}

// Disabling clears the hold, so a press interrupted by disabling does not keep its held state.
void ButtonBase::changeEvent(QEvent* e) {
  if (e->type() == QEvent::EnabledChange && !isEnabled()) held_ = false;
  Control::changeEvent(e);
}

// Ink is the LED color when latched and text color otherwise, and the dim color overrides both
// when disabled. Glyph plus caption puts a square glyph of side g = min(height, 40% of width) on
// the left; e.g. a 28x20 inner gives g = 11.2 and text starting 13.2 px in. Font size is capped at
// 13.
void ButtonBase::PaintFace(QPainter& p, const QRectF& face) {
  const bool on = isEnabled();
  QColor ink = down_ ? ledColor_ : theme::kText;
  if (!on) ink = theme::kTextDim;
  const QRectF inner = face.adjusted(3, 2, -3, -2);
  if (glyph_ != Glyph::None && caption_.isEmpty()) {
    PaintGlyph(p, glyph_, inner, ink);
    return;
  }
  QRectF textRect = inner;
  if (glyph_ != Glyph::None) {
    const qreal g = qMin(inner.height(), inner.width() * 0.4);
    PaintGlyph(p, glyph_, QRectF(inner.left(), inner.center().y() - g / 2, g, g), ink);
    textRect.setLeft(inner.left() + g + 2);
  }
  p.setPen(ink);
  p.setFont(theme::LabelFont(qMin(face.height() * 0.42, 13.0)));
  p.drawText(textRect, Qt::AlignCenter, caption_);
}

// The cap is drawn first, then the face is inset and moved down 1 px while pressed so the contents
// sink with it.
void ButtonBase::paintEvent(QPaintEvent*) {
  QPainter p(this);
  theme::PaintCap(p, rect(), LooksPressed(), isEnabled());
  QRectF face = QRectF(rect()).adjusted(1, 1, -1, -2);
  if (LooksPressed()) face.translate(0, 1);
  if (down_ && isEnabled()) {
    // A lit strip at the top edge of a latched button, readable from across the booth.
    p.fillRect(QRectF(face.left() + 4, face.top() + 2, face.width() - 8, 2), ledColor_);
  }
  PaintFace(p, face);
}

SpeedButton::SpeedButton(QWidget* parent) : ButtonBase(parent) {}

BitmapButton::BitmapButton(QWidget* parent) : ButtonBase(parent) {
  SetLedColor(theme::kLedGreen);
}

QSize BitmapButton::sizeHint() const {
  return {56, 44};
}

// The ring is inset 12% horizontally and 16% vertically and shaped as a pill. It lights while down
// or pressed, is a lightened unlit tone when idle, and is plain unlit when disabled. Glyph ink
// follows Down only. A caption with no glyph sits inside the ring; otherwise it goes below the
// ring.
void BitmapButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing, true);
  const bool pressed = LooksPressed();
  theme::PaintCap(p, rect(), pressed, isEnabled());
  QRectF face = QRectF(rect()).adjusted(2, 2, -2, -3);
  if (pressed) face.translate(0, 1);
  // Backlit ring around the glyph: dark when idle, lit while down or held.
  const QColor ring = !isEnabled()          ? theme::Unlit(LedColor())
                      : (Down() || pressed) ? LedColor()
                                            : theme::Unlit(LedColor()).lighter(160);
  QRectF ringRect = face.adjusted(face.width() * 0.12, face.height() * 0.16, -face.width() * 0.12,
                                  -face.height() * 0.16);
  // The stroke is 6% of face height with a floor of 1.5 px.
  p.setPen(QPen(ring, qMax(1.5, face.height() * 0.06)));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(ringRect, ringRect.height() / 2, ringRect.height() / 2);
  QColor ink = isEnabled() ? (Down() ? LedColor() : theme::kText) : theme::kTextDim;
  QRectF glyphRect = ringRect.adjusted(3, 3, -3, -3);
  if (!Caption().isEmpty()) {
    p.setPen(ink);
    p.setFont(theme::LabelFont(qMin(glyphRect.height() * 0.5, 14.0)));
    if (GlyphKind() == Glyph::None) {
      p.drawText(glyphRect, Qt::AlignCenter, Caption());
      return;
    }
    p.drawText(
        QRectF(face.left(), ringRect.bottom() + 1, face.width(), face.bottom() - ringRect.bottom()),
        Qt::AlignCenter, Caption());
  }
  PaintGlyph(p, GlyphKind(), glyphRect, ink);
}

BitmapSwitch::BitmapSwitch(QWidget* parent) : ButtonBase(parent) {
  SetLedColor(theme::kLedAmber);
}

QSize BitmapSwitch::sizeHint() const {
  return {26, 40};
}

// Groups and allowAllUp are ignored, so every click toggles.
void BitmapSwitch::BeforeClick() {
  SetDown(!Down());
}

// The slot is at least 6 px wide, and the lever covers 46% of the height, at the bottom while
// down. fade lightens the top to 130% when enabled and 116% when disabled (100 + 30 * 0.55,
// truncated).
void BitmapSwitch::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing, true);
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  // Slot.
  const qreal slotW = qMax(6.0, r.width() * 0.36);
  QRectF slot(r.center().x() - slotW / 2, r.top() + 2, slotW, r.height() - 4);
  p.setPen(QPen(theme::kDisplayEdge, 1));
  p.setBrush(theme::kDisplay);
  p.drawRoundedRect(slot, slotW / 2, slotW / 2);
  // Lever: down = lower half, lit.
  const qreal leverH = r.height() * 0.46;
  QRectF lever(r.left() + 1, Down() ? r.bottom() - leverH - 1 : r.top() + 1, r.width() - 2, leverH);
  QLinearGradient g(lever.topLeft(), lever.bottomLeft());
  const qreal fade = isEnabled() ? 1.0 : 0.55;
  g.setColorAt(0, theme::kCapTop.lighter(static_cast<int>(100 + 30 * fade)));
  g.setColorAt(1, theme::kCapBottom);
  p.setPen(QPen(theme::kPanelDark, 1));
  p.setBrush(g);
  p.drawRoundedRect(lever, 3, 3);
  const QColor lamp = !isEnabled() ? theme::Unlit(LedColor())
                      : Down()     ? LedColor()
                                   : theme::Unlit(LedColor()).lighter(150);
  p.fillRect(QRectF(lever.left() + 4, lever.center().y() - 1.5, lever.width() - 8, 3), lamp);
}

}  // namespace vx
