#include "controls/waveform_view.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "controls/theme.h"

namespace vx {
namespace {

// One column of a waveform, mirrored about `mid`: the low band widest underneath, the mid and
// high bands over it, so the colour says what makes the sound at that moment.
void DrawColumn(QPainter& p, int x, int mid, int half, const WaveformTrack::Point& peak) {
  const QColor* colours[] = {&waveform::kLow, &waveform::kMid, &waveform::kHigh};
  for (int band = 1; band <= 3; ++band) {
    const int h = peak[static_cast<size_t>(band)] * half / 255;
    if (h <= 0) continue;
    p.setPen(*colours[band - 1]);
    p.drawLine(x, mid - h, x, mid + h);
  }
}

// The largest peaks of the points [from, to), each band on its own.
WaveformTrack::Point PeakOf(const std::vector<WaveformTrack::Point>& points, size_t from,
                            size_t to) {
  WaveformTrack::Point peak{};
  for (size_t i = from; i < to && i < points.size(); ++i)
    for (size_t b = 0; b < 4; ++b) peak[b] = std::max(peak[b], points[i][b]);
  return peak;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Scrolling view

WaveformView::WaveformView(QWidget* parent) : Control(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void WaveformView::SetTrack(std::shared_ptr<const WaveformTrack> track) {
  track_ = std::move(track);
  stripSpp_ = 0;  // redraw
  Redraw();
}

void WaveformView::SetMarks(WaveformMarks marks) {
  if (marks == marks_) return;
  marks_ = std::move(marks);
  stripSpp_ = 0;  // the marks are drawn into the strip
  Redraw();
}

void WaveformView::SetMessage(const QString& text) {
  if (message_ == text) return;
  message_ = text;
  Redraw();
}

void WaveformView::SetPositionSource(std::function<double()> seconds) {
  position_ = std::move(seconds);
  Redraw();
}

void WaveformView::SetZoom(double secondsAcross) {
  secondsAcross_ = std::clamp(secondsAcross, 2.0, 64.0);
  stripSpp_ = 0;
  Redraw();
}

void WaveformView::Redraw() {
  scrolled_ = false;
  update();
}

bool WaveformView::StripHolds(double position) const {
  const int w = width();
  const double spp = SecondsPerPixel();
  const double left = position - w / 2 * spp;
  return stripSpp_ == spp && strip_.size() == QSize(3 * w, height()) && left >= stripFrom_ &&
         left + w * spp <= stripFrom_ + 3 * w * spp;
}

int WaveformView::StripColumn(double position) const {
  return static_cast<int>(std::lround((Origin(position) - stripFrom_) / SecondsPerPixel()));
}

void WaveformView::FollowPosition() {
  if (!track_ || !isVisible()) {
    scrolled_ = false;  // shown again, it is drawn whole
    return;
  }
  const double position = position_ ? position_() : 0.0;
  if (!scrolled_ || !StripHolds(position)) {
    update();
    return;
  }
  const int sx = StripColumn(position);
  const int d = sx - shownColumn_;
  if (d == 0) return;
  if (std::abs(d) >= width() / 2) {
    Redraw();
    return;
  }
  // The picture on the screen moves by d columns (the display server copies it); only the
  // columns laid bare and the play line are drawn, at the offset the picture now has.
  shownColumn_ = sx;
  scroll(-d, 0, rect());
  const int mid = width() / 2;
  update(std::min(mid, mid - d) - 2, 0, std::abs(d) + 5, height());
}

double WaveformView::SecondsPerPixel() const {
  return secondsAcross_ / std::max(1, width());
}

double WaveformView::Origin(double position) const {
  const double spp = SecondsPerPixel();
  const double left = position - width() / 2 * spp;
  if (stripSpp_ != spp) return left;
  // Whole columns of the strip, so that the overlays fall on the pixels the image was drawn at.
  return stripFrom_ + std::floor((left - stripFrom_) / spp) * spp;
}

int WaveformView::XOf(double seconds, double position) const {
  return static_cast<int>(std::floor((seconds - Origin(position)) / SecondsPerPixel() + 1e-9));
}

void WaveformView::RenderStrip(double from) {
  ++stripRenders_;
  const double spp = SecondsPerPixel();
  const int w = width() * 3, h = height();
  if (strip_.size() != QSize(w, h)) strip_ = QImage(w, h, QImage::Format_RGB32);
  strip_.fill(theme::kDisplay);
  stripFrom_ = from;
  stripSpp_ = spp;
  if (!track_ || track_->blocks.empty() || track_->blockSeconds <= 0) return;
  QPainter p(&strip_);
  const int mid = h / 2, half = h / 2 - 1;
  const double bs = track_->blockSeconds;
  for (int x = 0; x < w; ++x) {
    const double t0 = from + x * spp;
    if (t0 + spp <= 0) continue;
    const auto i0 = static_cast<size_t>(std::max(0.0, std::floor(t0 / bs)));
    const auto i1 =
        std::max(i0 + 1, static_cast<size_t>(std::max(0.0, std::floor((t0 + spp) / bs))));
    if (i0 >= track_->blocks.size()) break;
    DrawColumn(p, x, mid, half, PeakOf(track_->blocks, i0, i1));
  }
  // The marks scroll with the waveform: drawn once here rather than over every frame.
  auto xOf = [&](double t) { return static_cast<int>(std::floor((t - from) / spp + 1e-9)); };
  const double to = from + w * spp;
  if (marks_.loopEnd > marks_.loopStart) {
    const int x0 = std::max(0, xOf(marks_.loopStart)), x1 = std::min(w, xOf(marks_.loopEnd));
    if (x1 > x0) p.fillRect(x0, 0, x1 - x0, h, QColor(0x2a, 0xe6, 0xff, 0x38));
  }
  // A grid counted from before the track's start draws nothing there.
  const auto& beats = track_->beats;
  for (auto it = std::lower_bound(beats.begin(), beats.end(), std::max(from, 0.0));
       it != beats.end() && *it < to; ++it) {
    const auto index = it - beats.begin();
    const bool bar = track_->beatsPerBar > 0 && index % track_->beatsPerBar == 0;
    const int phraseBeats = track_->beatsPerBar * track_->barsPerPhrase;
    const int x = xOf(*it);
    if (phraseBeats > 0 && index % phraseBeats == 0) {
      // A phrase starts: a broad line with a flag at the top, seen at any zoom.
      p.fillRect(x - 1, 0, 3, h, waveform::kPhrase);
      p.fillRect(x + 2, 0, 6, 5, waveform::kPhrase);
      continue;
    }
    p.setPen(QPen(bar ? waveform::kBar : waveform::kBeat, 1));
    p.drawLine(x, 0, x, bar ? h : h / 6);
    if (!bar) p.drawLine(x, h - h / 6, x, h);
  }
  QFont font = p.font();
  font.setPixelSize(10);
  font.setBold(true);
  p.setFont(font);
  for (const auto& [number, t] : marks_.cues) {
    if (t < from - 14 * spp || t >= to) continue;  // a number box may reach in from the left
    const int x = xOf(t);
    const auto c = static_cast<size_t>(number - 1);
    const QColor color = c < marks_.cueColors.size() && marks_.cueColors[c].isValid()
                             ? marks_.cueColors[c]
                             : waveform::kCue;
    p.setPen(color);
    p.drawLine(x, 0, x, h);
    p.fillRect(x, 0, 14, 12, color);
    p.setPen(theme::kDisplay);
    p.drawText(QRect(x, 0, 14, 12), Qt::AlignCenter, QString::number(number));
  }
}

void WaveformView::paintEvent(QPaintEvent* e) {
  QPainter p(this);
  const int w = width(), h = height();
  if (!track_) {
    p.fillRect(rect(), theme::kDisplay);
    p.setPen(theme::kLedAmber);
    p.drawText(rect(), Qt::AlignCenter, message_);
    return;
  }
  // Drawn whole, the view shows where the audio is now. A part (what a scroll laid bare, or
  // uncovered by another window) is drawn at the offset the rest of the picture has.
  if (!scrolled_ || e->rect().contains(rect())) {
    ++wholePaints_;
    const double spp = SecondsPerPixel();
    const double position = position_ ? position_() : 0.0;
    // The strip spans three widths; it is redrawn when the view nears one of its ends.
    if (!StripHolds(position)) RenderStrip(position - w / 2 * spp - w * spp);
    shownColumn_ = StripColumn(position);
    scrolled_ = true;
  }
  // One rectangle at a time: under a clip of several rectangles (the columns laid bare and the
  // play line's) the raster engine gives up its straight copy for a slow path spread over
  // threads, dearer than copying the whole view.
  for (const QRect& r : e->region()) {
    const QRect area = r & rect();
    p.setClipRect(area);
    p.drawImage(area.topLeft(), strip_, area.translated(shownColumn_, 0));
  }
  p.setClipping(false);

  p.setPen(QPen(waveform::kPlayhead, 2));
  p.drawLine(w / 2, 0, w / 2, h);
}

void WaveformView::wheelEvent(QWheelEvent* e) {
  if (e->angleDelta().y() > 0)
    ZoomIn();
  else if (e->angleDelta().y() < 0)
    ZoomOut();
  e->accept();
}

// ---------------------------------------------------------------------------------------------
// Overview

WaveformOverview::WaveformOverview(QWidget* parent) : Control(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void WaveformOverview::SetTrack(std::shared_ptr<const WaveformTrack> track) {
  track_ = std::move(track);
  image_ = QImage();
  update();
}

void WaveformOverview::SetMarks(WaveformMarks marks) {
  marks_ = std::move(marks);
  update();
}

void WaveformOverview::SetPosition(double fraction) {
  fraction = std::clamp(fraction, 0.0, 1.0);
  if (fraction == position_) return;
  position_ = fraction;
  update();
}

double WaveformOverview::FractionAt(int x) const {
  return std::clamp(static_cast<double>(x) / std::max(1, width()), 0.0, 1.0);
}

void WaveformOverview::RenderImage() {
  image_ = QImage(size(), QImage::Format_RGB32);
  image_.fill(theme::kDisplay);
  if (!track_ || track_->overview.empty()) return;
  QPainter p(&image_);
  const int w = width(), mid = height() / 2, half = height() / 2 - 1;
  const size_t n = track_->overview.size();
  for (int x = 0; x < w; ++x) {
    const size_t from = static_cast<size_t>(x) * n / static_cast<size_t>(w);
    const size_t to = std::max(from + 1, static_cast<size_t>(x + 1) * n / static_cast<size_t>(w));
    DrawColumn(p, x, mid, half, PeakOf(track_->overview, from, to));
  }
}

void WaveformOverview::paintEvent(QPaintEvent*) {
  if (image_.size() != size()) RenderImage();
  QPainter p(this);
  p.drawImage(0, 0, image_);
  if (!track_ || track_->seconds <= 0) return;
  const int w = width(), h = height();
  const int at = static_cast<int>(std::lround(position_ * w));
  p.fillRect(0, 0, at, h, QColor(0, 0, 0, 0x90));  // what has been played
  for (const auto& [number, t] : marks_.cues) {
    const int x = static_cast<int>(std::lround(t / track_->seconds * w));
    p.setPen(waveform::kCue);
    p.drawLine(x, 0, x, h / 3);
  }
  p.setPen(QPen(waveform::kPlayhead, 2));
  p.drawLine(at, 0, at, h);
}

void WaveformOverview::resizeEvent(QResizeEvent* e) {
  image_ = QImage();
  Control::resizeEvent(e);
}

void WaveformOverview::PressHook(MouseButton button, const QPointF& at) {
  if (button == MouseButton::Left && track_) emit Seek(FractionAt(static_cast<int>(at.x())));
}

void WaveformOverview::MoveHook(const QPointF& at) {
  if (LeftHeld() && track_) emit Seek(FractionAt(static_cast<int>(at.x())));
}

}  // namespace vx
