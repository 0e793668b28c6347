// The deck's waveforms: beat lines, bar lines and cue markers fall on the pixels the grid and
// the zoom give, scrolling reuses the drawn waveform and a scrolled frame shows what a whole
// drawing does, and the overview turns a click or a drag into the fraction of the track to
// jump to.
#include "controls/waveform_view.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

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

// Each frame moves the picture on the screen and draws only the columns laid bare and the play
// line: what shows must be what a drawing of the whole view gives at that position.
TEST(WaveformViewTest, AScrolledFrameShowsWhatAWholeDrawingGives) {
  QWidget window;
  window.resize(420, 80);
  WaveformView view(&window);
  view.setGeometry(10, 10, 400, 60);
  auto track = Track(60);
  for (size_t i = 0; i < track->blocks.size(); ++i) {  // every column its own
    const auto v = static_cast<uint8_t>(i * 37 % 251);
    track->blocks[i] = {v, v, static_cast<uint8_t>(255 - v), static_cast<uint8_t>(v / 2)};
  }
  view.SetTrack(track);
  WaveformMarks marks;
  marks.cues = {{2, 10.3}, {7, 11.0}};
  marks.loopStart = 10.5;
  marks.loopEnd = 11.5;
  view.SetMarks(marks);
  view.SetZoom(4.0);  // 0.01 s per column
  double position = 10;
  view.SetPositionSource([&] { return position; });
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  QCoreApplication::processEvents();
  const int renders = view.StripRenders();
  // Forward by less than a column, by one, by several; back (a jog); forward again.
  for (double step : {0.004, 0.011, 0.052, 0.237, -0.13, 0.5}) {
    position += step;
    const int wholes = view.WholePaints();
    view.FollowPosition();
    QCoreApplication::processEvents();
    EXPECT_EQ(view.WholePaints(), wholes) << "at " << position << ": drawn whole";
    const QImage shown = window.screen()
                             ->grabWindow(window.winId(), 10, 10, 400, 60)
                             .toImage()
                             .convertToFormat(QImage::Format_RGB32);
    const QImage whole = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shown.size(), whole.size());
    int differ = 0, first = -1;
    for (int x = 0; x < 400; ++x)
      for (int y = 0; y < 60; ++y)
        if (shown.pixel(x, y) != whole.pixel(x, y) && differ++ == 0) first = x;
    EXPECT_EQ(differ, 0) << "at " << position << " s, first at column " << first;
  }
  EXPECT_EQ(view.StripRenders(), renders);  // the image was reused throughout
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
