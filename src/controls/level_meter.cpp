/*
 * Turns blocks of 8- or 16-bit PCM into a peak level in percent of a -40..0 dB scale, and paints
 * that level as a row or column of LED segments with a separate peak marker. SetSamples computes
 * the level and moves the peak marker, and Show decides which segment rectangles changed. Those
 * rectangles come from a cache that is rebuilt whenever the widget size changes. LevelScale reuses
 * PercentForDb and the same inner rectangle, so its labels line up with the meter segments beside
 * it.
 */
#include "controls/level_meter.h"

#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "controls/theme.h"

namespace vx {

namespace {

// The geometry meters and scales share: a 2-pixel window edge, then the segments.
QRect Inner(const QRect& r) {
  return r.adjusted(2, 2, -2, -2);
}

// The dB values labelled on the scale; 0 and -3 are drawn in a red tint.
constexpr double kDbMarks[] = {0, -3, -6, -10, -15, -20, -30, -40};

}  // namespace

LevelMeter::LevelMeter(QWidget* parent, Qt::Orientation o) : Control(parent), orientation_(o) {
  setAttribute(Qt::WA_OpaquePaintEvent, true);
}

QSize LevelMeter::sizeHint() const {
  return orientation_ == Qt::Vertical ? QSize(10, 140) : QSize(160, 10);
}

// Linear in dB between kFloorDb and kTopDb, rounded and clamped to 0..100: -10 dB gives 30/40*100
// = 75, -20 dB gives 50, and anything below -40 dB gives 0.
int LevelMeter::PercentForDb(double db) {
  const double p = (db - kFloorDb) / (kTopDb - kFloorDb) * 100.0;
  return static_cast<int>(std::nearbyint(std::clamp(p, 0.0, 100.0)));
}

QColor LevelMeter::ColorForPercent(int percent) {
  // Thresholds are converted to percents so the colour bands follow kFloorDb and kTopDb if those
  // change.
  if (percent >= PercentForDb(-3)) return theme::kLedRed;
  if (percent >= PercentForDb(-9)) return theme::kLedAmber;
  return theme::kLedGreen;
}

double LevelMeter::LevelDb() const {
  if (peak_ <= 0) return kFloorDb;
  return std::max(kFloorDb, 20.0 * std::log10(peak_));
}

void LevelMeter::SetSamples(const void* data, size_t bytes, int scalePercent) {
  const int bits = format_.bitsPerSample;
  const int channels = format_.channels;
  // Frames may be padded past their samples, so the stride is blockAlign; it only has to be large
  // enough to hold one sample per channel.
  const int align = format_.blockAlign;
  if (data == nullptr || (bits != 8 && bits != 16) || channels < 1 ||
      align < channels * (bits / 8)) {
    return;
  }
  const size_t frames =
      std::min(bytes / static_cast<size_t>(align), static_cast<size_t>(sampleCount_));
  // A right meter fed a mono block reads channel 0.
  const int ch = std::min(static_cast<int>(channel_), channels - 1);
  const auto* base = static_cast<const uint8_t*>(data);
  int maxMagnitude = 0;
  for (size_t f = 0; f < frames; ++f) {
    const uint8_t* s = base + f * static_cast<size_t>(align) + ch * (bits / 8);
    int v;
    if (bits == 16) {
      int16_t x;
      std::memcpy(&x, s, sizeof x);  // little-endian PCM, as the machine
      v = std::abs(static_cast<int>(x));
    } else {
      // Unsigned 8-bit samples are centred on 128 and widened to the 16-bit range: a byte of 0
      // gives 128*256 = 32768, the same as a 16-bit -32768, so both reach a peak of 1.0.
      v = std::abs(static_cast<int>(*s) - 128) * 256;
    }
    maxMagnitude = std::max(maxMagnitude, v);
  }
  // Example: a largest magnitude of 16384 with scalePercent 50 gives 0.5*0.5 = 0.25, about -12.04
  // dB, which is 69.9 and rounds to 70 percent.
  peak_ = maxMagnitude / 32768.0 * std::clamp(scalePercent, 0, 100) / 100.0;
  const int level = peak_ > 0 ? PercentForDb(20.0 * std::log10(peak_)) : 0;
  // The marker jumps up at once and reloads its hold count, stays put for kPeakHold readings, then
  // drops kPeakFall percent per reading, but never below the current level.
  int peak = peakPercent_;
  if (level >= peak) {
    peak = level;
    peakHold_ = kPeakHold;
  } else if (peakHold_ > 0) {
    --peakHold_;
  } else {
    peak = std::max(level, peak - kPeakFall);
  }
  Show(level, peak);
}

void LevelMeter::Reset() {
  peak_ = 0;
  peakHold_ = 0;
  Show(0, 0);
}

int LevelMeter::SegmentCount() const {
  // Segments are a fixed pitch long, so larger meters get more segments, never fewer than one.
  const QRect in = Inner(rect());
  const int length = orientation_ == Qt::Vertical ? in.height() : in.width();
  return std::max(1, length / theme::kSegmentPitch);
}

int LevelMeter::SegmentFor(int percent) const {
  // Number of segments lit: with 20 segments, 70 percent lights 14 of them.
  return static_cast<int>(std::nearbyint(std::clamp(percent, 0, 100) * SegmentCount() / 100.0));
}

const QRect& LevelMeter::SegmentRect(int i) const {
  // The cache is keyed by widget size, so a resize makes the next call rebuild every rectangle for
  // the new segment count.
  if (segmentsFor_ != size()) {
    const int n = SegmentCount();
    segments_.resize(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) segments_[static_cast<size_t>(k)] = ComputeSegmentRect(k, n);
    segmentsFor_ = size();
  }
  return segments_.at(static_cast<size_t>(i));
}

QRect LevelMeter::ComputeSegmentRect(int i, int n) const {
  const QRect in = Inner(rect());
  if (orientation_ == Qt::Horizontal) {
    // Dividing after multiplying spreads the integer remainder across the segments; each segment
    // then gives up kSegmentGap pixels at its far end to form the gap. A vertical meter counts
    // segment 0 from the bottom.
    const int x0 = in.left() + i * in.width() / n;
    const int x1 = in.left() + (i + 1) * in.width() / n - theme::kSegmentGap;
    return QRect(x0, in.top(), std::max(1, x1 - x0), in.height());
  }
  const int y1 = in.bottom() + 1 - i * in.height() / n;
  const int y0 = in.bottom() + 1 - (i + 1) * in.height() / n + theme::kSegmentGap;
  return QRect(in.left(), y0, in.width(), std::max(1, y1 - y0));
}

void LevelMeter::Show(int levelPercent, int peakPercent) {
  // Peak indices are SegmentFor - 1, so -1 means no marker is drawn.
  const int litBefore = SegmentFor(levelPercent_);
  const int peakBefore = SegmentFor(peakPercent_) - 1;
  levelPercent_ = levelPercent;
  peakPercent_ = peakPercent;
  const int litAfter = SegmentFor(levelPercent_);
  const int peakAfter = SegmentFor(peakPercent_) - 1;
  QRect dirty;
  if (litBefore != litAfter) {
    const int lo = std::min(litBefore, litAfter), hi = std::max(litBefore, litAfter);
    // Only the segments whose state flips are dirty: indices lo to hi-1, between the old and new
    // lit counts.
    dirty = SegmentRect(lo).united(SegmentRect(hi - 1));
  }
  if (peakBefore != peakAfter) {
    if (peakBefore >= 0) dirty |= SegmentRect(peakBefore);
    if (peakAfter >= 0) dirty |= SegmentRect(peakAfter);
  }
  if (!dirty.isNull()) update(dirty);
}

void LevelMeter::resizeEvent(QResizeEvent* e) {
  Control::resizeEvent(e);
  // Segment geometry depends on the size, so the whole meter is repainted.
  update();
}

void LevelMeter::paintEvent(QPaintEvent* e) {
  QPainter p(this);
  p.setClipRegion(e->region());
  // With WA_OpaquePaintEvent Qt clears nothing, so a partial update only refills the inner
  // background, and the full window frame is painted only when the whole widget is dirty.
  if (e->rect().contains(rect()))
    theme::PaintDisplayWindow(p, rect());
  else
    p.fillRect(e->rect() & Inner(rect()), theme::kDisplay);
  const int n = SegmentCount();
  const int lit = SegmentFor(levelPercent_);
  const int peakSeg = SegmentFor(peakPercent_) - 1;
  const bool enabled = isEnabled();
  for (int i = 0; i < n; ++i) {
    const QRect& r = SegmentRect(i);
    if (!e->rect().intersects(r)) continue;
    // A segment's colour depends on its position on the scale, not on the current level, so unlit
    // segments keep their red, amber or green tint.
    const QColor c = ColorForPercent(i * 100 / n);
    const bool on = i < lit || i == peakSeg;
    p.fillRect(r, on ? (enabled ? c : theme::Dimmed(c)) : theme::Unlit(c));
  }
}

LevelScale::LevelScale(QWidget* parent, Qt::Orientation o) : Control(parent), orientation_(o) {}

QSize LevelScale::sizeHint() const {
  return orientation_ == Qt::Vertical ? QSize(22, 140) : QSize(160, 14);
}

void LevelScale::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::TextAntialiasing, true);
  const QRect in = Inner(rect());
  // On a narrow vertical scale the font shrinks with the width, up to 9.
  p.setFont(theme::LabelFont(orientation_ == Qt::Vertical ? qMin(9.0, width() * 0.42) : 9.0));
  const QColor ink = isEnabled() ? theme::kTextDim.lighter(140) : theme::kTextDim;
  for (double db : kDbMarks) {
    const double f = LevelMeter::PercentForDb(db) / 100.0;
    const QString label = QString::number(static_cast<int>(-db));
    p.setPen(db >= -3 ? theme::Dimmed(theme::kLedRed).lighter(150) : ink);
    if (orientation_ == Qt::Vertical) {
      // Same mapping as ComputeSegmentRect's vertical case, so each label lines up with the bottom
      // edge of its segment.
      const int y = qRound(in.bottom() + 1 - f * in.height());
      // The end marks stay inside the scale rather than being cut off.
      const qreal top = std::clamp<qreal>(y - 6, 0, height() - 12);
      p.drawText(QRectF(0, top, width(), 12), Qt::AlignCenter, label);
    } else {
      const int x = qRound(in.left() + f * in.width());
      p.drawLine(x, 0, x, 3);
      p.drawText(QRectF(x - 10, 2, 20, height() - 2), Qt::AlignCenter, label);
    }
  }
}

}  // namespace vx
