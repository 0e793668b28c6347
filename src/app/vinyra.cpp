// The DJ player: one console window with two decks, the mixer and the Record case.
#include <QApplication>
#include <QIcon>
#include <QTimer>

#include "console/main.h"
#include "controls/theme.h"

int main(int argc, char** argv) {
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
