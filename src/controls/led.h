// LED displays: seven-segment digit panels (one digit, a number with a digit count, the
// cascaded tempo digits with a decimal point), round lamps, and LED-lit labels. Segments are
// painted as slanted vector polygons with faint unlit ghosts, as on a real segment display,
// so they stay sharp at any size and screen scale. Setters repaint only the digits whose
// content changed.
#pragma once

#include <QColor>
#include <QString>
#include <vector>

#include "controls/control.h"

namespace vx {

// Segment bits: a (top) = 1, b (upper right) = 2, c (lower right) = 4, d (bottom) = 8,
// e (lower left) = 16, f (upper left) = 32, g (middle) = 64.
uint8_t SegmentsFor(QChar c);

// Common base: a row of character cells in an LED window.
class SegmentDisplay : public Control {
  Q_OBJECT

 public:
  explicit SegmentDisplay(QWidget* parent = nullptr);

  QColor Color() const { return color_; }
  void SetColor(const QColor& c);
  // Without the window the digits sit straight on the panel.
  bool Framed() const { return framed_; }
  void SetFramed(bool on);

  // What the display shows: one character per cell, "." after a cell whose point is lit,
  // ':' for a colon cell. A dark (unlit) display still reports its content.
  QString Text() const;
  int CellCount() const { return static_cast<int>(cells_.size()); }
  QChar CellChar(int i) const { return cells_.at(static_cast<size_t>(i)).ch; }
  uint8_t CellSegments(int i) const { return SegmentsFor(CellChar(i)); }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return {10, 12}; }

 protected:
  struct Cell {
    QChar ch = QLatin1Char(' ');
    bool point = false;
    bool operator==(const Cell&) const = default;
  };
  // Replaces the content; repaints the cells that differ (all when the count changes).
  void SetCells(std::vector<Cell> cells);
  // All segments dark (ghosts only) while not lit.
  void SetLitAll(bool lit);
  bool LitAll() const { return lit_; }

  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  struct Geometry {
    qreal digitW = 0, digitH = 0, spacing = 0, left = 0, top = 0;
  };
  Geometry Layout() const;
  qreal CellWidth(const Cell& c, const Geometry& g) const;
  QRect CellRect(int i, const Geometry& g) const;

  std::vector<Cell> cells_;
  QColor color_;
  bool framed_ = true;
  bool lit_ = true;
};

// One digit: a number 0..9 or a character (minus, blank, a few letters, ':' for a colon).
class LedDigit : public SegmentDisplay {
  Q_OBJECT

 public:
  explicit LedDigit(QWidget* parent = nullptr);

  // 0..9; other values are shown as their last decimal digit.
  void SetValue(int digit);
  void SetChar(QChar c);
  QChar Char() const { return CellChar(0); }
  void SetPoint(bool on);
  // A dark digit shows only its ghost segments (the blinking clock colon).
  void SetLit(bool lit) { SetLitAll(lit); }
  bool Lit() const { return LitAll(); }

 private:
  bool point_ = false;
};

// A number on a fixed count of digits: blanks or leading zeros in front, a minus sign in the
// digit before the first figure. Values are limited to Min..Max and to what the digits can
// show.
class LedNumber : public SegmentDisplay {
  Q_OBJECT

 public:
  explicit LedNumber(QWidget* parent = nullptr);

  int Digits() const { return digits_; }
  void SetDigits(int n);
  bool LeadingZeros() const { return leadingZeros_; }
  void SetLeadingZeros(bool on);
  int Min() const { return min_; }
  int Max() const { return max_; }
  void SetRange(int min, int max);
  int Value() const { return value_; }
  void SetValue(int value);
  // Every digit a dash (no valid value); the next SetValue shows digits again.
  void ShowDashes();
  bool ShowsDashes() const { return dashes_; }
  void SetLit(bool lit) { SetLitAll(lit); }
  // A decimal point after the last digit (whole percent followed by a hundredths field).
  void SetPoint(bool on);

 private:
  void Refresh();

  int digits_ = 2;
  bool leadingZeros_ = false;
  int min_ = -2147483647;
  int max_ = 2147483647;
  int value_ = 0;
  bool dashes_ = false;
  bool point_ = false;
};

// Cascaded digits with a decimal point: IntDigits before the point, FracDigits after it
// (the tempo display: 3 and 1, "128.4"). Leading zeros before the units digit are blank;
// no valid value shows dashes in every digit.
class LedCascade : public SegmentDisplay {
  Q_OBJECT

 public:
  explicit LedCascade(QWidget* parent = nullptr, int intDigits = 3, int fracDigits = 1);

  // Value in units of the last digit (tenths for the tempo: 1284 shows 128.4); limited to
  // 0 .. what the digits hold.
  void SetValue(int scaled);
  int Value() const { return value_; }
  void ShowNoValue();
  bool HasValue() const { return valid_; }

 private:
  int intDigits_;
  int fracDigits_;
  int value_ = 0;
  bool valid_ = false;
};

// A round (or bar-shaped) LED lamp with a colour, lit or dark.
class LedLamp : public Control {
  Q_OBJECT

 public:
  enum class Shape { Round, Bar };
  explicit LedLamp(QWidget* parent = nullptr);

  QColor Color() const { return color_; }
  void SetColor(const QColor& c);
  bool Lit() const { return lit_; }
  void SetLit(bool lit);
  void SetShape(Shape s);

  QSize sizeHint() const override { return {14, 14}; }

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  QColor color_;
  bool lit_ = true;
  Shape shape_ = Shape::Round;
};

// Text lit in an LED colour, optionally in an LED window (status texts, the stereo lamp).
class LedLabel : public Control {
  Q_OBJECT

 public:
  explicit LedLabel(QWidget* parent = nullptr);

  QString Caption() const { return caption_; }
  void SetCaption(const QString& text);
  QColor Color() const { return color_; }
  void SetColor(const QColor& c);
  bool Lit() const { return lit_; }
  void SetLit(bool lit);
  void SetFramed(bool on);
  void SetAlignment(Qt::Alignment a);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  QString caption_;
  QColor color_;
  bool lit_ = true;
  bool framed_ = false;
  Qt::Alignment align_ = Qt::AlignCenter;
};

}  // namespace vx
