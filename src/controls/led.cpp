/*
 * Renders seven-segment LED displays and LED lamps and labels. SegmentDisplay holds a row of
 * cells, each a character with an optional decimal point. Layout fits the row into the widget, and
 * every cell is painted from a cached pixmap, with the unlit segments drawn faintly. LedDigit,
 * LedNumber and LedCascade each turn their own value into cells and pass them to SetCells, which
 * repaints only the cells that differ. LedLamp and LedLabel are painted directly.
 */
#include "controls/led.h"

#include <QEvent>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPixmapCache>
#include <QPolygonF>
#include <QtMath>
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "controls/theme.h"

namespace vx {

// Returns a seven-bit mask in which bit i lights segment i in AddDigit's order; any character not
// listed returns 0 and shows as a blank digit.
uint8_t SegmentsFor(QChar c) {
  switch (c.unicode()) {
    case '0':
    case 'O':
      return 0x3F;
    case '1':
    case 'I':
      return 0x06;
    case '2':
      return 0x5B;
    case '3':
      return 0x4F;
    case '4':
      return 0x66;
    case '5':
    case 'S':
      return 0x6D;
    case '6':
      return 0x7D;
    case '7':
      return 0x07;
    case '8':
      return 0x7F;
    case '9':
      return 0x6F;
    case '-':
      return 0x40;
    case '_':
      return 0x08;
    case 'A':
      return 0x77;
    case 'b':
      return 0x7C;
    case 'C':
      return 0x39;
    case 'c':
      return 0x58;
    case 'd':
      return 0x5E;
    case 'E':
      return 0x79;
    case 'F':
      return 0x71;
    case 'H':
      return 0x76;
    case 'L':
      return 0x38;
    case 'n':
      return 0x54;
    case 'o':
      return 0x5C;
    case 'P':
      return 0x73;
    case 'r':
      return 0x50;
    case 't':
      return 0x78;
    case 'U':
      return 0x3E;
    case 'u':
      return 0x1C;
    case 'y':
      return 0x6E;
    default:
      return 0;
  }
}

namespace {

// Adds the seven segments of one digit to the lit and unlit paths. (x, y) is the top-left
// of the upright digit box; the lean is applied point by point.
void AddDigit(QPainterPath& lit, QPainterPath& ghost, qreal x, qreal y, qreal w, qreal h,
              uint8_t mask) {
  const qreal t = w * theme::kSegmentWidth;
  const qreal g = t * 0.16;
  const qreal ht = t / 2;
  // Moves each point right by its height above the bottom times the slant, so the bottom row stays
  // in place and the top of the digit leans right.
  auto at = [&](qreal px, qreal py) {
    return QPointF(x + px + (h - py) * theme::kDigitSlant, y + py);
  };
  auto horizontal = [&](qreal py) {
    // Each segment is a hexagon with pointed ends, drawn ht wide; the gap g keeps neighbouring
    // segments from touching at the corners.
    const qreal x0 = ht + g, x1 = w - ht - g;
    return QPolygonF({at(x0, py), at(x0 + ht, py - ht), at(x1 - ht, py - ht), at(x1, py),
                      at(x1 - ht, py + ht), at(x0 + ht, py + ht)});
  };
  auto vertical = [&](qreal px, qreal y0, qreal y1) {
    y0 += g;
    y1 -= g;
    return QPolygonF({at(px, y0), at(px + ht, y0 + ht), at(px + ht, y1 - ht), at(px, y1),
                      at(px - ht, y1 - ht), at(px - ht, y0 + ht)});
  };
  const qreal xl = ht, xr = w - ht, yt = ht, ym = h / 2, yb = h - ht;
  // The array index is the bit number: top, upper right, lower right, bottom, lower left, upper
  // left, middle.
  const QPolygonF segs[7] = {horizontal(yt), vertical(xr, yt, ym), vertical(xr, ym, yb),
                             horizontal(yb), vertical(xl, ym, yb), vertical(xl, yt, ym),
                             horizontal(ym)};
  for (int i = 0; i < 7; ++i) {
    // Segments that are off still go into the ghost path, so unlit segments stay faintly visible
    // behind the lit ones.
    QPainterPath& path = (mask & (1 << i)) ? lit : ghost;
    path.addPolygon(segs[i]);
    path.closeSubpath();
  }
}

void AddDot(QPainterPath& path, qreal x, qreal y, qreal h, qreal cy, qreal cx, qreal r) {
  const QPointF c(x + cx + (h - cy) * theme::kDigitSlant, y + cy);
  path.addEllipse(c, r, r);
}

void FillLit(QPainter& p, const QPainterPath& lit, const QColor& color, qreal glow) {
  if (lit.isEmpty()) return;
  QColor halo = color;
  // The pen strokes the outline with a partly transparent copy of the colour around the filled
  // shape, and that stroke gives the glow.
  halo.setAlpha(70);
  p.setPen(QPen(halo, glow, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(color);
  p.drawPath(lit);
}

}  // namespace

SegmentDisplay::SegmentDisplay(QWidget* parent) : Control(parent), color_(theme::kLedRed) {
  setAttribute(Qt::WA_OpaquePaintEvent, true);
}

void SegmentDisplay::SetColor(const QColor& c) {
  if (c == color_) return;
  color_ = c;
  update();
}

void SegmentDisplay::SetFramed(bool on) {
  if (on == framed_) return;
  framed_ = on;
  // An unframed display paints no background, so it must not claim to be opaque or the area behind
  // it would show stale pixels.
  setAttribute(Qt::WA_OpaquePaintEvent, on);
  update();
}

void SegmentDisplay::SetLitAll(bool lit) {
  if (lit == lit_) return;
  lit_ = lit;
  update();
}

QString SegmentDisplay::Text() const {
  QString s;
  for (const Cell& c : cells_) {
    s += c.ch;
    if (c.point) s += QLatin1Char('.');
  }
  return s;
}

QSize SegmentDisplay::sizeHint() const {
  const int h = 30;
  const qreal dw = h * (1 - 2 * theme::kDisplayPadding) * theme::kDigitAspect;
  qreal w = 0;
  // The 1.22 factor allows for the spacing and slant per cell; a colon counts as 40 % of a digit.
  for (const Cell& c : cells_) w += (c.ch == QLatin1Char(':') ? dw * 0.4 : dw) * 1.22;
  return {qRound(w + h * 0.5), h};
}

SegmentDisplay::Geometry SegmentDisplay::Layout() const {
  Geometry g;
  const qreal W = width(), H = height();
  // A framed display keeps a padding proportional to its height, at least 2 px, for the window's
  // border; an unframed one keeps 1 px.
  const qreal pad = framed_ ? qMax(2.0, H * theme::kDisplayPadding) : 1.0;
  g.digitH = qMax(1.0, H - 2 * pad);
  g.digitW = g.digitH * theme::kDigitAspect;
  g.spacing = g.digitW * theme::kDigitSpacing;
  auto total = [&]() {
    // The slant is counted once for the whole row, since only the last cell's lean reaches past
    // the row's width.
    qreal sum = g.digitH * theme::kDigitSlant;
    for (const Cell& c : cells_) sum += CellWidth(c, g) + g.spacing;
    return sum - (cells_.empty() ? 0 : g.spacing);
  };
  const qreal avail = W - 2 * pad - (framed_ ? 2 : 0);
  qreal t = total();
  // A row too wide for the widget is scaled uniformly: if 150 px of digits must fit 120 px, every
  // dimension is scaled by 0.8. The row is then centred.
  if (t > avail && t > 0) {
    const qreal s = avail / t;
    g.digitW *= s;
    g.digitH *= s;
    g.spacing *= s;
    t = total();
  }
  g.left = (W - t) / 2;
  g.top = (H - g.digitH) / 2;
  return g;
}

qreal SegmentDisplay::CellWidth(const Cell& c, const Geometry& g) const {
  return c.ch == QLatin1Char(':') ? g.digitW * 0.4 : g.digitW;
}

QRect SegmentDisplay::CellRect(int i, const Geometry& g) const {
  qreal x = g.left;
  for (int k = 0; k < i; ++k) x += CellWidth(cells_[static_cast<size_t>(k)], g) + g.spacing;
  const qreal w =
      CellWidth(cells_[static_cast<size_t>(i)], g) + g.spacing + g.digitH * theme::kDigitSlant;
  // The extra 2 px on each side covers the glow stroke, and the intersection keeps the rectangle
  // inside the widget.
  return QRectF(x, g.top, w, g.digitH).toAlignedRect().adjusted(-2, -2, 2, 2) & rect();
}

void SegmentDisplay::SetCells(std::vector<Cell> cells) {
  if (cells == cells_) return;
  // A different cell count moves the whole layout, so the whole widget is repainted.
  if (cells.size() != cells_.size()) {
    cells_ = std::move(cells);
    update();
    return;
  }
  std::vector<size_t> changed;
  for (size_t i = 0; i < cells.size(); ++i)
    if (!(cells[i] == cells_[i])) changed.push_back(i);
  cells_ = std::move(cells);
  // The layout is taken after the new cells are stored, so the repaint rectangles match where the
  // new cells will be drawn.
  const Geometry g = Layout();
  for (size_t i : changed) update(CellRect(static_cast<int>(i), g));
}

void SegmentDisplay::resizeEvent(QResizeEvent* e) {
  Control::resizeEvent(e);
  update();
}

namespace {

// Room around a cell's pixmap for the glow and the lean of the digit.
constexpr qreal kCellMargin = 2.0;

// One cell drawn into a transparent pixmap at the target's pixel density. Cells are cached:
// a running clock or time display repaints a few digits 20 times a second, and blitting a
// ready cell costs a fraction of filling its antialiased segments again.
QPixmap CellPixmap(QChar ch, bool point, bool lit, qreal cellW, qreal digitW, qreal digitH,
                   qreal spacing, const QColor& litColor, const QColor& ghostColor, qreal dpr) {
  // The key holds every input that changes the drawing, so two cells share a pixmap only if they
  // would draw identically; sizes are rounded to hundredths of a pixel.
  const QString key = QString::asprintf("vx-seg|%u|%d|%d|%.2f|%.2f|%.2f|%.2f|%08x|%08x|%.2f",
                                        ch.unicode(), point, lit, cellW, digitW, digitH, spacing,
                                        litColor.rgba(), ghostColor.rgba(), dpr);
  QPixmap pm;
  if (QPixmapCache::find(key, &pm)) return pm;
  const qreal w = cellW + spacing + digitH * theme::kDigitSlant + 2 * kCellMargin;
  const qreal h = digitH + 2 * kCellMargin;
  pm = QPixmap(QSize(qCeil(w * dpr), qCeil(h * dpr)));
  pm.setDevicePixelRatio(dpr);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing, true);
  QPainterPath litPath, ghost;
  const qreal t = digitW * theme::kSegmentWidth;
  const qreal x = kCellMargin, y = kCellMargin;
  if (ch == QLatin1Char(':')) {
    QPainterPath& path = lit ? litPath : ghost;
    // A colon is two dots at 30 % and 70 % of the digit height, centred in its narrower cell.
    AddDot(path, x, y, digitH, digitH * 0.3, cellW / 2, t * 0.62);
    AddDot(path, x, y, digitH, digitH * 0.7, cellW / 2, t * 0.62);
  } else {
    // An unlit display passes mask 0, so every segment goes to the ghost path.
    AddDigit(litPath, ghost, x, y, cellW, digitH, lit ? SegmentsFor(ch) : 0);
    if (point)
      AddDot(lit ? litPath : ghost, x, y, digitH, digitH - t * 0.55, cellW + spacing / 2, t * 0.58);
  }
  p.setPen(Qt::NoPen);
  // Ghost segments are filled first, so the lit segments and their glow lie on top.
  p.setBrush(ghostColor);
  p.drawPath(ghost);
  FillLit(p, litPath, litColor, t * 0.45);
  p.end();
  QPixmapCache::insert(key, pm);
  return pm;
}

}  // namespace

void SegmentDisplay::paintEvent(QPaintEvent* e) {
  QPainter p(this);
  p.setClipRegion(e->region());
  if (framed_) theme::PaintDisplayWindow(p, rect());
  const Geometry g = Layout();
  // The density of what is painted on (the screen, or an image a test renders into).
  const QPaintDevice* target = p.paintEngine() ? p.paintEngine()->paintDevice() : nullptr;
  // Rendering at the target's own density keeps digits sharp when a test paints into an image
  // whose density differs from the screen.
  const qreal dpr = target ? target->devicePixelRatioF() : devicePixelRatioF();
  const QColor litColor = isEnabled() ? color_ : theme::Dimmed(color_);
  const QColor ghostColor = theme::Unlit(color_);
  qreal x = g.left;
  for (const Cell& c : cells_) {
    const qreal cw = CellWidth(c, g);
    // Flooring to whole pixels and stepping back by the margin puts the pixmap's drawing origin
    // exactly at the cell's position without resampling.
    const QPointF origin(std::floor(x) - kCellMargin, std::floor(g.top) - kCellMargin);
    const QPixmap pm = CellPixmap(c.ch, c.point, lit_, cw, g.digitW, g.digitH, g.spacing, litColor,
                                  ghostColor, dpr);
    const QRectF area(origin, pm.deviceIndependentSize());
    // Cells outside the dirty rectangle are skipped, which is what keeps SetCells' per-cell
    // repaints cheap.
    if (e->rect().intersects(area.toAlignedRect())) p.drawPixmap(origin, pm);
    x += cw + g.spacing;
  }
}

LedDigit::LedDigit(QWidget* parent) : SegmentDisplay(parent) {
  // A single blank cell, so the digit has its size before any character is set.
  SetCells({Cell{}});
}

void LedDigit::SetValue(int digit) {
  // Only the last decimal digit is shown, without its sign: 23 shows 3 and -7 shows 7.
  SetChar(QChar(static_cast<char16_t>('0' + std::abs(digit % 10))));
}

void LedDigit::SetChar(QChar c) {
  SetCells({Cell{c, point_}});
}

void LedDigit::SetPoint(bool on) {
  point_ = on;
  // The current character is kept and only the point changes.
  SetCells({Cell{Char(), on}});
}

LedNumber::LedNumber(QWidget* parent) : SegmentDisplay(parent) {
  Refresh();
}

void LedNumber::SetDigits(int n) {
  // At most 10 digits, so the limit of 10 to the power of digits still fits in a long long.
  digits_ = std::clamp(n, 1, 10);
  Refresh();
}

void LedNumber::SetLeadingZeros(bool on) {
  leadingZeros_ = on;
  Refresh();
}

void LedNumber::SetRange(int min, int max) {
  min_ = std::min(min, max);
  max_ = std::max(min, max);
  SetValue(value_);
}

void LedNumber::SetValue(int value) {
  value_ = std::clamp(value, min_, max_);
  dashes_ = false;
  Refresh();
}

void LedNumber::ShowDashes() {
  dashes_ = true;
  Refresh();
}

void LedNumber::SetPoint(bool on) {
  point_ = on;
  Refresh();
}

void LedNumber::Refresh() {
  std::vector<Cell> cells(static_cast<size_t>(digits_));
  // The decimal point, if any, belongs to the last cell.
  cells.back().point = point_;
  if (dashes_) {
    for (Cell& c : cells) c.ch = QLatin1Char('-');
    SetCells(std::move(cells));
    return;
  }
  // What the digits can hold: all of them for a positive number, all but the sign's for a
  // negative one.
  long long limit = 1;
  for (int i = 0; i < digits_; ++i) limit *= 10;
  // With 3 digits the shown range is -99..999; with 1 digit no room is left for a sign, so
  // negative values show as 0.
  long long v = std::clamp<long long>(value_, -(limit / 10 - 1), limit - 1);
  const bool negative = v < 0;
  QString figures = QString::number(negative ? -v : v);
  const int width = negative ? digits_ - 1 : digits_;
  // With 3 digits and leading zeros, -5 becomes "-05"; without them it becomes " -5", padded on
  // the left with spaces.
  if (leadingZeros_) figures = figures.rightJustified(width, QLatin1Char('0'));
  QString text = negative ? QStringLiteral("-") + figures : figures;
  text = text.rightJustified(digits_, QLatin1Char(' '));
  for (int i = 0; i < digits_; ++i) cells[static_cast<size_t>(i)].ch = text.at(i);
  SetCells(std::move(cells));
}

LedCascade::LedCascade(QWidget* parent, int intDigits, int fracDigits)
    : SegmentDisplay(parent),
      intDigits_(std::clamp(intDigits, 1, 6)),
      fracDigits_(std::clamp(fracDigits, 0, 3)) {
  ShowNoValue();
}

void LedCascade::SetValue(int scaled) {
  int limit = 1;
  for (int i = 0; i < intDigits_ + fracDigits_; ++i) limit *= 10;
  // Negative values clamp to 0, and values above the digits' capacity clamp to all nines.
  value_ = std::clamp(scaled, 0, limit - 1);
  valid_ = true;
  const int n = intDigits_ + fracDigits_;
  QString text = QString::number(value_).rightJustified(n, QLatin1Char('0'));
  std::vector<Cell> cells(static_cast<size_t>(n));
  bool leading = true;
  for (int i = 0; i < n; ++i) {
    QChar ch = text.at(i);
    // Leading zeros are blanked only before the last integer digit: with 3 integer and 1 fraction
    // digit, 75 shows as " 7.5" and 0 as " 0.0".
    if (leading && i < intDigits_ - 1 && ch == QLatin1Char('0')) {
      ch = QLatin1Char(' ');
    } else {
      leading = false;
    }
    cells[static_cast<size_t>(i)] = Cell{ch, fracDigits_ > 0 && i == intDigits_ - 1};
  }
  SetCells(std::move(cells));
}

void LedCascade::ShowNoValue() {
  valid_ = false;
  value_ = 0;
  const int n = intDigits_ + fracDigits_;
  std::vector<Cell> cells(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i)
    cells[static_cast<size_t>(i)] = Cell{QLatin1Char('-'), fracDigits_ > 0 && i == intDigits_ - 1};
  SetCells(std::move(cells));
}

LedLamp::LedLamp(QWidget* parent) : Control(parent), color_(theme::kLedRed) {}

void LedLamp::SetColor(const QColor& c) {
  if (c == color_) return;
  color_ = c;
  update();
}

void LedLamp::SetLit(bool lit) {
  if (lit == lit_) return;
  lit_ = lit;
  update();
}

void LedLamp::SetShape(Shape s) {
  shape_ = s;
  update();
}

void LedLamp::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing, true);
  // An unlit lamp is a lightened ghost of its colour; a lit lamp on a disabled control is dimmed.
  const QColor base = !lit_         ? theme::Unlit(color_).lighter(140)
                      : isEnabled() ? color_
                                    : theme::Dimmed(color_);
  // A bar lamp is a flat rounded rectangle with no lens or highlight.
  if (shape_ == Shape::Bar) {
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(theme::kPanelDark, 1));
    p.setBrush(base);
    p.drawRoundedRect(r, 1.5, 1.5);
    return;
  }
  const qreal d = qMin(width(), height()) - 1.0;
  const QRectF r((width() - d) / 2, (height() - d) / 2, d, d);
  // Bezel, lens, and a highlight that makes a lit lamp read as glowing glass.
  p.setPen(Qt::NoPen);
  p.setBrush(theme::kPanelDark);
  p.drawEllipse(r);
  const QRectF lens = r.adjusted(d * 0.12, d * 0.12, -d * 0.12, -d * 0.12);
  // The gradient's centre sits up and to the left of the lens centre, which places the highlight
  // there.
  QRadialGradient g(lens.center() - QPointF(lens.width() * 0.18, lens.height() * 0.18),
                    lens.width() * 0.7);
  g.setColorAt(0, lit_ && isEnabled() ? base.lighter(150) : base.lighter(115));
  g.setColorAt(1, lit_ ? base.darker(150) : base);
  p.setBrush(g);
  p.drawEllipse(lens);
}

LedLabel::LedLabel(QWidget* parent) : Control(parent), color_(theme::kLedAmber) {}

void LedLabel::SetCaption(const QString& text) {
  if (text == caption_) return;
  caption_ = text;
  update();
}

void LedLabel::SetColor(const QColor& c) {
  if (c == color_) return;
  color_ = c;
  update();
}

void LedLabel::SetLit(bool lit) {
  if (lit == lit_) return;
  lit_ = lit;
  update();
}

void LedLabel::SetFramed(bool on) {
  framed_ = on;
  setAttribute(Qt::WA_OpaquePaintEvent, on);
  // Unlike the other setters there is no early return, so setting the same value still repaints.
  update();
}

void LedLabel::SetAlignment(Qt::Alignment a) {
  align_ = a;
  update();
}

QSize LedLabel::sizeHint() const {
  QFontMetrics fm(theme::LabelFont(12));
  return {fm.horizontalAdvance(caption_) + 12, 20};
}

void LedLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (framed_) theme::PaintDisplayWindow(p, rect());
  const QColor ink = !lit_         ? theme::Unlit(color_).lighter(170)
                     : isEnabled() ? color_
                                   : theme::Dimmed(color_);
  p.setPen(ink);
  // The text grows with the widget's height up to 16, and the inset is 5 px inside a frame and 1
  // px without one.
  p.setFont(theme::LabelFont(qMin(height() * 0.62, 16.0)));
  p.drawText(QRectF(rect()).adjusted(framed_ ? 5 : 1, 0, framed_ ? -5 : -1, 0),
             static_cast<int>(align_) | Qt::AlignVCenter, caption_);
}

}  // namespace vx
