/*
 * Keeps the dialog service in force. It is a global pointer that SetDialogs installs, with a
 * fallback to one QtDialogs created on first use. Each QtDialogs method opens a modal Qt dialog
 * and maps its result to the interface's return value.
 */
#include "controls/dialogs.h"

#include <QFileDialog>
#include <QInputDialog>

namespace vx {

namespace {
QtDialogs& QtInstance() {
  // This is a function-local static, so it is built on the first call and lives for the rest of
  // the program. CurrentDialogs can therefore always return a reference.
  static QtDialogs instance;
  return instance;
}
Dialogs* g_current = nullptr;
}  // namespace

Dialogs& CurrentDialogs() { return g_current ? *g_current : QtInstance(); }

Dialogs* SetDialogs(Dialogs* dialogs) {
  Dialogs* previous = g_current;
  g_current = dialogs;
  // Returning the previous service lets installs nest. ScopedDialogs uses this to put services
  // back in reverse order.
  return previous;
}

QMessageBox::StandardButton QtDialogs::Ask(QWidget* parent, const QString& title, const QString& text,
                                           QMessageBox::StandardButtons buttons,
                                           QMessageBox::StandardButton defaultButton) {
  QMessageBox box(QMessageBox::Question, title, text, buttons, parent);
  box.setDefaultButton(defaultButton);
  // exec returns the code of the standard button that was pressed, hence the cast.
  return static_cast<QMessageBox::StandardButton>(box.exec());
}

void QtDialogs::Tell(QWidget* parent, const QString& title, const QString& text, QMessageBox::Icon icon) {
  QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
  box.exec();
}

bool QtDialogs::Input(QWidget* parent, const QString& title, const QString& label, QString& value) {
  bool ok = false;
  const QString answer = QInputDialog::getText(parent, title, label, QLineEdit::Normal, value, &ok);
  // On cancel, value keeps its initial text.
  if (ok) value = answer;
  return ok;
}

QString QtDialogs::OpenFile(QWidget* parent, const QString& title, const QString& dir, const QString& filter) {
  return QFileDialog::getOpenFileName(parent, title, dir, filter);
}

QString QtDialogs::ChooseFolder(QWidget* parent, const QString& title, const QString& dir) {
  return QFileDialog::getExistingDirectory(parent, title, dir);
}

}  // namespace vx
