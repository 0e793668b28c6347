/*
 * Builds the about text, filling its three version slots with the program's build version, the
 * running Qt version and PortAudio's version text, and shows it centred in a fixed-size splash
 * widget.
 */
#include "console/about.h"

#include <portaudio.h>

#include <QLabel>
#include <QVBoxLayout>
#include <QtGlobal>

namespace vx {

QString AboutTitle() {
  return QStringLiteral("About Vinyra");
}

QString AboutText() {
  return QStringLiteral(
             "Vinyra Dj Player %1\n"
             "Two decks, a mixer and a record case.\n\n"
             "Built with:\n"
             "Qt %2 (LGPL 3)\n"
             "%3 (MIT)\n"
             "libsamplerate (BSD 2-clause)\n"
             "RtMidi (MIT)\n"
             "ALSA library (LGPL 2.1)")
      .arg(QStringLiteral(VINYRA_VERSION), QString::fromLatin1(qVersion()),
           QString::fromLatin1(Pa_GetVersionText()));
}

QWidget* CreateSplash(QWidget* parent) {
  // Qt deletes the box with its parent; with a null parent the caller owns it and must delete it.
  auto* box =
      new QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  box->setObjectName(QStringLiteral("frmAbout"));
  box->setFixedSize(320, 205);
  // The layout and label are children of the box and go with it.
  auto* layout = new QVBoxLayout(box);
  auto* text = new QLabel(AboutText(), box);
  text->setAlignment(Qt::AlignCenter);
  layout->addWidget(text);
  return box;
}

}  // namespace vx
