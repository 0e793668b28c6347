// The about box's content: the program's name and version, and the libraries it uses with
// their licences. Shown as the start-up splash and from the console's "Info" button.
#pragma once

#include <QString>

class QWidget;

namespace vx {

QString AboutTitle();
QString AboutText();
// The splash: a frameless, stay-on-top box 205 high with the about text and no close control.
QWidget* CreateSplash(QWidget* parent);

}  // namespace vx
