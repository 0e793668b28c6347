// The deck's waveforms: beat lines, bar lines and cue markers fall on the pixels the grid and
// the zoom give, scrolling reuses the drawn waveform, and the overview turns a click or a drag
// into the fraction of the track to jump to.
#include "controls/waveform_view.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QSignalSpy>

#include "controls/theme.h"
#include "mouse.h"

namespace vx::test {
namespace {

std::shared_ptr<WaveformTrack> Track(double seconds) {
  auto t = std::make_shared<WaveformTrack>();
  t->seconds = seconds;
  t->blocks.assign(static_cast<size_t>(seconds * 100), WaveformTrack::Point{200, 160, 60, 20});
  t->overview.assign(1000, WaveformTrack::Point{200, 160, 60, 20});
  for (double b = 0.25; b < seconds; b += 0.5) t->beats.push_back(b);
  return t;
}

TEST(WaveformViewTest, BeatsBarsAndCuesFallOnTheirPixels) {
  WaveformView view;
  view.resize(600, 80);
  view.SetTrack(Track(30));
  view.SetZoom(6.0);  // 0.01 s per pixel
  double position = 4.1;
  view.SetPositionSource([&] { return position; });
  WaveformMarks marks;
  marks.cues = {{3, 4.0}};
  view.SetMarks(marks);
  const QImage image = view.grab().toImage();

  auto expectedX = [&](double t) { return 300 + (t - position) / 0.01; };
  int beatsSeen = 0;
  for (size_t i = 0; i < 60; ++i) {
    const double t = 0.25 + 0.5 * static_cast<double>(i);
    const int x = view.XOf(t, position);
    if (x < 2 || x >= 598) continue;
    EXPECT_NEAR(x, expectedX(t), 1.0) << t;
    const QColor line = i % 4 == 0 ? waveform::kBar : waveform::kBeat;
    EXPECT_EQ(image.pixelColor(x, 1), line) << "beat at " << t << " s, x " << x;
    EXPECT_EQ(image.pixelColor(x + 3, 1), theme::kDisplay) << "beside the beat at " << t;
    ++beatsSeen;
  }
  EXPECT_EQ(beatsSeen, 12);  // 6 s of 0.5 s beats
  const int cue = view.XOf(4.0, position);
  EXPECT_NEAR(cue, expectedX(4.0), 1.0);
  EXPECT_EQ(image.pixelColor(cue, 40 - 35), waveform::kCue);
  // The low band, the loudest, shows beside the cue line in the middle.
  EXPECT_EQ(image.pixelColor(cue + 20, 40 + 20), waveform::kLow);
  EXPECT_EQ(image.pixelColor(300, 60), waveform::kPlayhead);
}

TEST(WaveformViewTest, ScrollingReusesTheDrawnWaveform) {
  WaveformView view;
  view.resize(400, 60);
  view.SetTrack(Track(120));
  double position = 10;
  view.SetPositionSource([&] { return position; });
  view.grab();
  EXPECT_EQ(view.StripRenders(), 1);
  for (double step : {0.5, 1.0, 2.0, 4.0}) {  // within the strip's three widths
    position = 10 + step;
    view.grab();
  }
  EXPECT_EQ(view.StripRenders(), 1);
  position = 30;  // far beyond it
  view.grab();
  EXPECT_EQ(view.StripRenders(), 2);
  view.ZoomIn();  // another scale: drawn again
  view.grab();
  EXPECT_EQ(view.StripRenders(), 3);
}

TEST(WaveformViewTest, WithoutATrackTheMessageShows) {
  WaveformView view;
  view.resize(300, 60);
  view.SetMessage(QStringLiteral("ANALYSING 40%"));
  const QImage image = view.grab().toImage();
  int lit = 0;
  for (int x = 0; x < 300; ++x)
    for (int y = 0; y < 60; ++y) lit += image.pixelColor(x, y) != theme::kDisplay;
  EXPECT_GT(lit, 50);
}

TEST(WaveformOverviewTest, ClickAndDragAskToJump) {
  WaveformOverview overview;
  overview.resize(400, 30);
  overview.SetTrack(Track(100));
  QSignalSpy seek(&overview, &WaveformOverview::Seek);
  Press(&overview, Qt::LeftButton, QPoint(100, 10));
  Move(&overview, Qt::LeftButton, QPoint(300, 12));
  Release(&overview, Qt::LeftButton, QPoint(300, 12));
  ASSERT_EQ(seek.count(), 2);
  EXPECT_DOUBLE_EQ(seek.at(0).at(0).toDouble(), 0.25);
  EXPECT_DOUBLE_EQ(seek.at(1).at(0).toDouble(), 0.75);

  // The played part is darker than the rest.
  overview.SetPosition(0.5);
  const QImage image = overview.grab().toImage();
  EXPECT_LT(image.pixelColor(100, 15).lightness(), image.pixelColor(300, 15).lightness());
}

}  // namespace
}  // namespace vx::test
