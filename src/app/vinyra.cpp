// The DJ player: one console window with two decks, the mixer and the Record case.
#include <QApplication>
#include <QIcon>
#include <QTimer>

#include "console/main.h"
#include "controls/theme.h"

int main(int argc, char** argv) {
  // The waveforms move by scrolling on the X server and draw only a few new columns a frame.
  // With images in shared memory Qt waits for the server (a round trip, and a wake-up of its
  // reader thread) before each frame may draw; sending those few columns over the socket
  // costs less, measured with both decks playing. QT_XCB_NO_MITSHM set by hand is kept.
  if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM")) qputenv("QT_XCB_NO_MITSHM", "1");
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Vinyra"));
  QApplication::setApplicationDisplayName(QStringLiteral("Vinyra"));
  QApplication::setDesktopFileName(QStringLiteral("vinyra"));
  QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("vinyra")));
  vx::theme::Apply(app);

  vx::TfrmMain::Options options;
  options.arguments = QApplication::arguments().mid(1);
  vx::TfrmMain frmMain(options);
  if (!frmMain.FormCreate()) return 0;  // another instance runs
  frmMain.show();
  QTimer::singleShot(0, &frmMain, [&] {
    frmMain.FormActivate();
    if (frmMain.Terminated()) QApplication::quit();
  });
  QObject::connect(&app, &QApplication::aboutToQuit, &frmMain, [&] {
    // Ending the session closes without a question.
    if (!frmMain.Closed() && !frmMain.Terminated()) {
      frmMain.Starting = true;
      frmMain.FormClose();
    }
  });
  return QApplication::exec();
}
