// The console's look in one place: the palette, the LED colours, the metrics and the few
// painting helpers (bevels, recessed display windows) that every control and every window
// share, so that the deck, the mixer, the library and the dialogs read as one piece of
// hardware. Colours are chosen for a dark room: a near-black body, dim grey print, and LEDs
// that are the only saturated colours on screen.
#pragma once

#include <QColor>
#include <QFont>
#include <QRectF>

class QApplication;
class QPainter;

namespace vx::theme {

// Surfaces, from the body of the console down to the glass of the LED windows.
inline const QColor kBody{0x14, 0x16, 0x19};
inline const QColor kPanel{0x1d, 0x20, 0x24};
inline const QColor kPanelLight{0x34, 0x39, 0x40};  // upper-left bevel edge
inline const QColor kPanelDark{0x08, 0x09, 0x0b};   // lower-right bevel edge
inline const QColor kDisplay{0x05, 0x06, 0x07};     // LED window glass
inline const QColor kDisplayEdge{0x2a, 0x2e, 0x34};

// Print on the panels.
inline const QColor kText{0xb9, 0xbf, 0xc7};
inline const QColor kTextDim{0x5c, 0x62, 0x6a};
inline const QColor kAccent{0xff, 0x9c, 0x1a};  // amber: focus, knob rings, backlit caps

// Button caps.
inline const QColor kCapTop{0x3a, 0x3f, 0x47};
inline const QColor kCapBottom{0x25, 0x29, 0x2f};
inline const QColor kCapPressedTop{0x1b, 0x1e, 0x22};
inline const QColor kCapPressedBottom{0x24, 0x28, 0x2d};

// LED colours of the displays.
inline const QColor kLedRed{0xff, 0x2e, 0x26};
inline const QColor kLedAmber{0xff, 0xb0, 0x1e};
inline const QColor kLedYellow{0xff, 0xe8, 0x30};
inline const QColor kLedGreen{0x38, 0xf0, 0x5a};
inline const QColor kLedAqua{0x2a, 0xe6, 0xff};
inline const QColor kLedBlue{0x3c, 0x78, 0xff};

// The named colours the windows use for lamps (the cue lamps' current/idle colours).
inline const QColor clRed{0xff, 0x00, 0x00};
inline const QColor clAqua{0x00, 0xff, 0xff};
inline const QColor clNavy{0x00, 0x00, 0x80};
inline const QColor clSilver{0xc0, 0xc0, 0xc0};
inline const QColor clLime{0x00, 0xff, 0x00};
inline const QColor clYellow{0xff, 0xff, 0x00};
inline const QColor clBlack{0x00, 0x00, 0x00};

// The waveform view.
inline const QColor kScopeTrace{0xff, 0xe8, 0x30};
inline const QColor kScopeGrid{0x1c, 0x2a, 0x22};
inline const QColor kScopeMid{0x3a, 0x55, 0x44};

// Metrics, relative where the control scales with its size.
inline constexpr qreal kCornerRadius = 3.0;
inline constexpr qreal kDigitAspect = 0.58;     // width / height of one segment digit
inline constexpr qreal kDigitSlant = 0.10;      // horizontal lean per unit of height
inline constexpr qreal kSegmentWidth = 0.17;    // segment thickness / digit width
inline constexpr qreal kDigitSpacing = 0.22;    // gap between digits / digit width
inline constexpr qreal kDisplayPadding = 0.14;  // LED window margin / window height
inline constexpr int kSegmentPitch = 5;         // gauge and meter: pixels per LED segment
inline constexpr int kSegmentGap = 1;

// How an LED looks dark (the faint ghost of an unlit segment) and how a disabled control
// dims a lit one.
QColor Unlit(const QColor& lit);
QColor Dimmed(const QColor& color);

// Print: condensed bold, sized in pixels so that it follows the control, not the system
// font setting.
QFont LabelFont(qreal pixelSize);

// A raised console surface with a one-pixel bevel.
void PaintPanel(QPainter& p, const QRectF& r);
// A recessed LED window: dark glass, a dark upper edge and a light lower edge.
void PaintDisplayWindow(QPainter& p, const QRectF& r);
// A button cap, raised or pushed in.
void PaintCap(QPainter& p, const QRectF& r, bool pressed, bool enabled);

// Gives the application the console's palette and style, so that the standard widgets the
// windows use (lists, edit fields, check boxes) match the painted controls.
void Apply(QApplication& app);

}  // namespace vx::theme
