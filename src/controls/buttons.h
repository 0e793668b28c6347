// Console buttons: the flat speed button, the larger bitmap button of the transport, and the
// two-position bitmap switch (the cue switches). Buttons of one parent with the same non-zero
// GroupIndex form a group in which at most one is Down; a click on a grouped button puts it
// down, or back up when the group allows all buttons up. Down can also be set from code at
// any time, which is how a window shows a button pressed without running its action.
// Captions and glyphs are painted as vectors.
#pragma once

#include <QColor>
#include <QString>
#include <vector>

#include "controls/control.h"

namespace vx {

// Symbols a button can carry instead of, or beside, its caption.
enum class Glyph {
  None,
  Play,
  Pause,
  PlayPause,
  Cue,
  Stop,
  Previous,
  Next,
  SeekRev,
  SeekFwd,
  Load,
  Loop,
  Plus,
  Minus,
  Reset,
  Info,
  Power,
  Up,
  Down,
  Headphones,
  Close,
};

// Paints a glyph centred in r.
void PaintGlyph(QPainter& p, Glyph glyph, const QRectF& r, const QColor& color);

class ButtonBase : public Control {
  Q_OBJECT

 public:
  explicit ButtonBase(QWidget* parent = nullptr);

  bool Down() const { return down_; }
  // Putting a grouped button down releases the others of its group.
  void SetDown(bool down);
  int GroupIndex() const { return groupIndex_; }
  void SetGroupIndex(int group);
  bool AllowAllUp() const { return allowAllUp_; }
  // A group-wide setting: it is passed to every button of the group.
  void SetAllowAllUp(bool on);
  QString Caption() const { return caption_; }
  void SetCaption(const QString& caption);
  vx::Glyph GlyphKind() const { return glyph_; }
  void SetGlyph(vx::Glyph glyph);
  // The colour the caption and glyph light up in while the button is down.
  QColor LedColor() const { return ledColor_; }
  void SetLedColor(const QColor& c);

  // The look: pushed in while held with the left button or while Down.
  bool LooksPressed() const { return down_ || (held_ && heldInside_); }

  QSize sizeHint() const override;

 protected:
  void PressHook(MouseButton b, const QPointF& pos) override;
  void MoveHook(const QPointF& pos) override;
  void ReleaseHook(MouseButton b, const QPointF& pos) override;
  void BeforeClick() override;
  void changeEvent(QEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

  void PaintFace(QPainter& p, const QRectF& face);

 private:
  std::vector<ButtonBase*> OthersInGroup() const;
  void ReleaseOthersInGroup();

  bool down_ = false;
  int groupIndex_ = 0;
  bool allowAllUp_ = false;
  bool held_ = false;
  bool heldInside_ = false;
  QString caption_;
  vx::Glyph glyph_ = vx::Glyph::None;
  QColor ledColor_;
};

// Small flat button with a caption or glyph (most console and deck buttons).
class SpeedButton : public ButtonBase {
  Q_OBJECT

 public:
  explicit SpeedButton(QWidget* parent = nullptr);
};

// Larger transport button with a backlit glyph ring (Cue/Stop, Play/Pause).
class BitmapButton : public ButtonBase {
  Q_OBJECT

 public:
  explicit BitmapButton(QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* e) override;
};

// A lever with two positions; every click flips Down before OnClick is raised.
class BitmapSwitch : public ButtonBase {
  Q_OBJECT

 public:
  explicit BitmapSwitch(QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void BeforeClick() override;
  void paintEvent(QPaintEvent* e) override;
};

}  // namespace vx
