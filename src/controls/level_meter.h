// Level meters and their scale. A meter is given the PCM format of the track and then one
// block of samples per reading (the deck's stream delivers 1000 sample frames every display
// tick); it shows the peak of its channel on a dB scale as LED segments, with a peak marker
// that holds for a while and then falls back. Nothing runs between readings: the fall-back
// advances with each reading, and only segments that changed are repainted.
#pragma once

#include <QColor>
#include <cstddef>
#include <vector>

#include "controls/control.h"
#include "controls/pcm_format.h"

namespace vx {

class LevelMeter : public Control {
  Q_OBJECT

 public:
  enum class Channel { Left = 0, Right = 1 };

  // The dB range the meter shows; the bottom of the scale is silence.
  static constexpr double kFloorDb = -40.0;
  static constexpr double kTopDb = 0.0;
  // Readings a peak marker holds still before it falls, and how far it falls per reading
  // (percent of the scale).
  static constexpr int kPeakHold = 20;
  static constexpr int kPeakFall = 2;

  explicit LevelMeter(QWidget* parent = nullptr, Qt::Orientation o = Qt::Vertical);

  const PcmFormat& Format() const { return format_; }
  void SetFormat(const PcmFormat& format) { format_ = format; }
  Channel Side() const { return channel_; }
  void SetChannel(Channel c) { channel_ = c; }
  Qt::Orientation Orientation() const { return orientation_; }
  // Sample frames read from each block (the stream is told to deliver this many).
  int SampleCount() const { return sampleCount_; }
  void SetSampleCount(int frames) { sampleCount_ = frames > 0 ? frames : 1; }

  // One reading: the peak of this meter's channel over the first SampleCount frames of the
  // block, scaled by scalePercent (the console's meters follow the fader). A mono block
  // feeds both channels. Bytes beyond the last whole frame are ignored.
  void SetSamples(const void* data, size_t bytes, int scalePercent = 100);
  // Back to silence, peak marker included.
  void Reset();

  // The last reading: peak as a fraction of full scale, and in dB (kFloorDb for silence).
  double Peak() const { return peak_; }
  double LevelDb() const;
  // Level and peak marker in percent of the scale.
  int LevelPercent() const { return levelPercent_; }
  int PeakPercent() const { return peakPercent_; }

  static int PercentForDb(double db);
  static QColor ColorForPercent(int percent);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  int SegmentCount() const;
  int SegmentFor(int percent) const;  // segments lit for a percent
  const QRect& SegmentRect(int i) const;
  QRect ComputeSegmentRect(int i, int n) const;
  // Segment rectangles for the current size: painting runs 20 times a second per meter.
  mutable std::vector<QRect> segments_;
  mutable QSize segmentsFor_;
  void Show(int levelPercent, int peakPercent);

  PcmFormat format_;
  Channel channel_ = Channel::Left;
  Qt::Orientation orientation_;
  int sampleCount_ = 1000;
  double peak_ = 0.0;
  int levelPercent_ = 0;
  int peakPercent_ = 0;
  int peakHold_ = 0;
};

// dB marks beside a pair of meters, laid out with the same geometry as the meters.
class LevelScale : public Control {
  Q_OBJECT

 public:
  explicit LevelScale(QWidget* parent = nullptr, Qt::Orientation o = Qt::Vertical);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  Qt::Orientation orientation_;
};

}  // namespace vx
