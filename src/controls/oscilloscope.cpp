/*
 * Draws the waveform picture from the points and the four format properties. Each setter
 * normalises its input, stores it only when it differs and schedules a repaint. Painting fills the
 * background and draws the grid and mid line. Only while enabled and holding points, it then draws
 * one mirrored vertical line per pixel column, sized by Scaled with the gain factor. Frame and
 * format caption come last, and OnPostPaint is emitted once the painter has ended.
 */
#include "controls/oscilloscope.h"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "controls/theme.h"

namespace vx {

Oscilloscope::Oscilloscope(QWidget* parent) : Control(parent) {
  // paintEvent fills the whole rect first, so Qt need not clear the background before each paint.
  setAttribute(Qt::WA_OpaquePaintEvent, true);
}

void Oscilloscope::SetPoints(std::vector<int> points) {
  points_ = std::move(points);
  update();
}

void Oscilloscope::SetGain(int gain) {
  // Out-of-range gains are pulled to the nearest limit, e.g. 12 becomes 9 and -20 becomes -9,
  // before the change test.
  gain = std::clamp(gain, kMinGain, kMaxGain);
  if (gain == gain_) return;
  gain_ = gain;
  update();
}

void Oscilloscope::SetBits(int bits) {
  // Any value other than 8 is taken as 16, e.g. 24 becomes 16.
  bits = bits == 8 ? 8 : 16;
  if (bits == bits_) return;
  bits_ = bits;
  update();
}

void Oscilloscope::SetStereo(bool on) {
  if (on == stereo_) return;
  stereo_ = on;
  update();
}

void Oscilloscope::SetSampleRate(int hz) {
  if (hz == sampleRate_) return;
  sampleRate_ = hz;
  update();
}

double Oscilloscope::GainFactor() const {
  // For example, gain 2 gives 2.0, gain 0 gives 1.0 and gain -9 gives 2^-4.5, about 0.044.
  return std::pow(2.0, gain_ / 2.0);
}

double Oscilloscope::Amplitude(int point) const {
  return Scaled(point, GainFactor());
}

double Oscilloscope::Scaled(int point, double factor) const {
  // For 8-bit, 0 and 255 both give about 1.0 around the 128 centre; for 16-bit, -32768 gives 1.0.
  // The cap at 1 keeps a boosted trace within half the picture.
  const double magnitude = bits_ == 8 ? std::abs(point - 128) / 128.0 : std::abs(point) / 32768.0;
  return std::min(1.0, magnitude * factor);
}

void Oscilloscope::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRect r = rect();
  p.fillRect(r, theme::kDisplay);
  const QRect in = r.adjusted(1, 1, -1, -1);
  const bool on = isEnabled();
  // Grid: ten columns, four rows, then the mid line over it.
  p.setPen(on ? theme::kScopeGrid : theme::Unlit(theme::kScopeGrid));
  for (int i = 1; i < 10; ++i) {
    const int x = in.left() + i * in.width() / 10;
    p.drawLine(x, in.top(), x, in.bottom());
  }
  for (int i = 1; i < 4; ++i) {
    const int y = in.top() + i * in.height() / 4;
    p.drawLine(in.left(), y, in.right(), y);
  }
  const qreal mid = in.top() + in.height() / 2.0;
  p.setPen(on ? theme::kScopeMid : theme::kScopeGrid);
  p.drawLine(QPointF(in.left(), mid), QPointF(in.right(), mid));
  if (on && !points_.empty()) {
    // One vertical line per pixel column; a column covering several points shows the
    // largest of them, so no peak is lost when the picture is narrower than the data.
    const int n = static_cast<int>(points_.size());
    const int w = std::max(1, in.width());
    // One pixel less than half the height, so a full-scale line stops just inside the inner rect.
    const qreal half = in.height() / 2.0 - 1;
    const double factor = GainFactor();
    p.setPen(QPen(theme::kScopeTrace, 1));
    for (int x = 0; x < w; ++x) {
      // The long long product keeps x * n from overflowing int. With n = 1000 and w = 250, column
      // 0 covers points 0..3. With n = 100 and w = 250, i1 is raised to i0 + 1, so each column
      // still reads one point and points repeat across columns.
      const int i0 = static_cast<int>(static_cast<long long>(x) * n / w);
      const int i1 = std::max(i0 + 1, static_cast<int>(static_cast<long long>(x + 1) * n / w));
      double a = 0;
      for (int i = i0; i < i1 && i < n; ++i)
        a = std::max(a, Scaled(points_[static_cast<size_t>(i)], factor));
      const qreal h = a * half;
      p.drawLine(QPointF(in.left() + x + 0.5, mid - h), QPointF(in.left() + x + 0.5, mid + h));
    }
  }
  // Frame.
  p.setPen(theme::kPanelDark);
  p.setBrush(Qt::NoBrush);
  p.drawRect(r.adjusted(0, 0, -1, -1));
  // The picture's format in the corner, on its own dark plate so the trace never hides it.
  const QString caption = QStringLiteral("%1 BIT %2 %3 HZ")
                              .arg(bits_)
                              .arg(stereo_ ? QStringLiteral("STEREO") : QStringLiteral("MONO"))
                              .arg(sampleRate_);
  p.setFont(theme::LabelFont(9));
  // Eight pixels of padding around the text; the 13-pixel plate sits in the bottom right corner of
  // the inner rect.
  const int tw = p.fontMetrics().horizontalAdvance(caption) + 8;
  const QRect plate(in.right() - tw, in.bottom() - 13, tw, 13);
  p.fillRect(plate, theme::kDisplay);
  p.setPen(theme::kTextDim);
  p.drawText(plate, Qt::AlignCenter, caption);
  p.end();
  emit OnPostPaint(this);
}

}  // namespace vx
