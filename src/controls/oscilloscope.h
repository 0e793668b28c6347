// The oscilloscope used as waveform view: a picture of points set from outside (the largest
// sample of each step of audio around a cue), each drawn as a line mirrored about the mid
// line, yellow on black, over a grid. The picture's gain (-9..9, 3 dB a step), sample width
// (8 or 16 bits: 8-bit points are unsigned around 128), channel count and sample rate are
// properties; OnPostPaint follows every paint.
#pragma once

#include <vector>

#include "controls/control.h"

namespace vx {

class Oscilloscope : public Control {
  Q_OBJECT

 public:
  static constexpr int kMinGain = -9;
  static constexpr int kMaxGain = 9;

  explicit Oscilloscope(QWidget* parent = nullptr);

  void SetPoints(std::vector<int> points);
  const std::vector<int>& Points() const { return points_; }
  int Gain() const { return gain_; }
  void SetGain(int gain);  // limited to -9..9
  int Bits() const { return bits_; }
  void SetBits(int bits);  // 8 or 16
  bool Stereo() const { return stereo_; }
  void SetStereo(bool on);
  int SampleRate() const { return sampleRate_; }
  void SetSampleRate(int hz);

  // Height of a point's line above the mid line as a fraction of half the picture, after
  // gain, limited to 1.
  double Amplitude(int point) const;
  // Picture gain factor: 2^(gain / 2), i.e. about 3 dB per step.
  double GainFactor() const;

  QSize sizeHint() const override { return {260, 90}; }

 signals:
  void OnPostPaint(vx::Control* sender);

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  double Scaled(int point, double factor) const;

  std::vector<int> points_;
  int gain_ = 0;
  int bits_ = 16;
  bool stereo_ = true;
  int sampleRate_ = 44100;
};

}  // namespace vx
