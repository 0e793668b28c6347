// The deck's waveforms: a scrolling view around the play position (fixed in the middle) with
// three-band colouring, beat lines (every bar's first beat stronger), cue markers with their
// numbers and the loop shaded; and an overview of the whole track where a click or a drag asks
// to jump. Both take plain data, so they need nothing from the engine or the analysis.
// Drawing: the scrolling view keeps the waveform of three widths at the current zoom, with its
// beats, cues and loop, in an image, redrawn when the position leaves its middle third, the
// zoom or the marks change. Each frame the view reads the position from a function (the
// stream's play cursor) and scrolls the picture on the screen by the columns it moved, so the
// display server moves the pixels and only the columns laid bare and the play line are
// copied from the image. A paint of the whole view reads the position itself.
#pragma once

#include <QColor>
#include <QImage>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "controls/control.h"

namespace vx {

struct WaveformTrack {
  // Peaks 0..255 of full scale: the whole signal, then the low, mid and high bands.
  using Point = std::array<uint8_t, 4>;
  std::vector<Point> blocks;  // one per blockSeconds from the start of the track
  double blockSeconds = 0.01;
  std::vector<Point> overview;  // the whole track in a fixed number of points
  double seconds = 0;           // length of the track
  std::vector<double> beats;    // beat times in seconds; beats[0] starts a bar (and a phrase)
  int beatsPerBar = 4;
  int barsPerPhrase = 0;  // 0: no phrases marked
};

struct WaveformMarks {
  std::vector<std::pair<int, double>> cues;  // number, seconds
  std::vector<QColor> cueColors;             // cue N's colour at N - 1 (hot cues); else kCue
  double loopStart = -1;                     // seconds; no loop when loopEnd <= loopStart
  double loopEnd = -1;
  bool operator==(const WaveformMarks&) const = default;
};

namespace waveform {
inline const QColor kLow{0xff, 0x5a, 0x1f};
inline const QColor kMid{0x5c, 0xd6, 0x4c};
inline const QColor kHigh{0x4c, 0xc8, 0xff};
inline const QColor kBeat{0x6a, 0x70, 0x78};
inline const QColor kBar{0xe0, 0xe4, 0xea};
inline const QColor kPhrase{0xff, 0xd8, 0x40};
inline const QColor kCue{0xff, 0xb0, 0x1e};
inline const QColor kPlayhead{0xff, 0x2e, 0x26};
}  // namespace waveform

class WaveformView : public Control {
  Q_OBJECT

 public:
  explicit WaveformView(QWidget* parent = nullptr);

  // Null: no waveform; the message (analysis progress, or why there is none) shows instead.
  void SetTrack(std::shared_ptr<const WaveformTrack> track);
  void SetMarks(WaveformMarks marks);
  const WaveformMarks& Marks() const { return marks_; }
  void SetMessage(const QString& text);
  const QString& Message() const { return message_; }
  // Seconds of the track at the play position, read each frame and at every whole paint.
  void SetPositionSource(std::function<double()> seconds);
  // One frame: reads the position and moves the picture to it (nothing when it is on the
  // same column).
  void FollowPosition();

  // Seconds shown across the width: 2 to 64, 8 at first.
  double Zoom() const { return secondsAcross_; }
  void SetZoom(double secondsAcross);
  void ZoomIn() { SetZoom(secondsAcross_ / 1.5); }
  void ZoomOut() { SetZoom(secondsAcross_ * 1.5); }

  // The pixel column a time of the track is drawn at while the play position is `position`.
  int XOf(double seconds, double position) const;
  // How often the cached waveform image was drawn (for tests: scrolling must reuse it).
  int StripRenders() const { return stripRenders_; }
  // How often the view was drawn whole (for tests: following the position must scroll).
  int WholePaints() const { return wholePaints_; }

 protected:
  void paintEvent(QPaintEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;

 private:
  double SecondsPerPixel() const;
  // Origin (time of column 0) for a position, aligned to the strip's own columns.
  double Origin(double position) const;
  void RenderStrip(double from);
  // Whether the strip, as drawn, covers the view at this position.
  bool StripHolds(double position) const;
  // The strip's column at the view's left edge for this position.
  int StripColumn(double position) const;
  // Draw the whole view at the next paint.
  void Redraw();

  std::shared_ptr<const WaveformTrack> track_;
  WaveformMarks marks_;
  QString message_;
  std::function<double()> position_;
  double secondsAcross_ = 8.0;
  QImage strip_;
  double stripFrom_ = 0;
  double stripSpp_ = 0;
  int stripRenders_ = 0;
  int wholePaints_ = 0;
  bool scrolled_ = false;  // the screen shows the strip from shownColumn_ on
  int shownColumn_ = 0;
};

class WaveformOverview : public Control {
  Q_OBJECT

 public:
  explicit WaveformOverview(QWidget* parent = nullptr);
  void SetTrack(std::shared_ptr<const WaveformTrack> track);
  void SetMarks(WaveformMarks marks);
  // 0..1 of the track; the part before it is drawn darker.
  void SetPosition(double fraction);
  double Position() const { return position_; }
  // The fraction of the track at a pixel column.
  double FractionAt(int x) const;

 signals:
  // A click or drag on the overview: jump to this fraction of the track.
  void Seek(double fraction);

 protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void PressHook(MouseButton button, const QPointF& at) override;
  void MoveHook(const QPointF& at) override;

 private:
  void RenderImage();
  std::shared_ptr<const WaveformTrack> track_;
  WaveformMarks marks_;
  double position_ = 0;
  QImage image_;
};

}  // namespace vx
