#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "controls/gallery/gallery_window.h"
#include "qt_env.h"

namespace vx {
namespace {

// Renders the gallery offscreen and writes it to the build folder so that a person can look
// at it; at twice the scale as well, which shows that the controls are drawn as vectors.
TEST(Gallery, WritesScreenshotsAtOneAndTwoTimesScale) {
  GalleryWindow w;
  w.show();
  const QString dir = QStringLiteral(VINYRA_BUILD_DIR);
  for (int scale : {1, 2}) {
    QImage image(w.size() * scale, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::black);
    w.render(&image);
    const QString name =
        scale == 1 ? QStringLiteral("/gallery.png") : QStringLiteral("/gallery@2x.png");
    ASSERT_TRUE(image.save(dir + name)) << (dir + name).toStdString();
    QImage back(dir + name);
    EXPECT_EQ(back.size(), w.size() * scale);
  }
}

TEST(Gallery, MetersShowTheGeneratedSignal) {
  GalleryWindow w;
  // The window feeds its meters on construction; a playing deck's meters are not at rest.
  EXPECT_GT(w.DeckAt(0).left->LevelPercent(), 0);
  EXPECT_GE(w.DeckAt(0).left->PeakPercent(), w.DeckAt(0).left->LevelPercent());
  // The console pair follows the fader, so it reads lower than the deck's own meter.
  w.DisplayTick();
  EXPECT_LT(w.DeckAt(0).mainLeft->Peak(), w.DeckAt(0).left->Peak());
}

}  // namespace
}  // namespace vx
