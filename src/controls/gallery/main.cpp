// vxgallery: shows every display control in its main states. With --animate the meters,
// gauges and clock run as on a playing console (used to measure the display's CPU cost);
// --animate-time runs the decks' time digits as well.
#include <QApplication>
#include <QStringList>

#include "controls/gallery/gallery_window.h"
#include "controls/theme.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  vx::theme::Apply(app);
  vx::GalleryWindow window;
  window.show();
  const QStringList args = app.arguments();
  if (args.contains(QStringLiteral("--animate-time")))
    window.StartAnimation(true);
  else if (args.contains(QStringLiteral("--animate")))
    window.StartAnimation(false);
  return app.exec();
}
