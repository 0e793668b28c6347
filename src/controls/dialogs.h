// Modal questions, message boxes, input boxes and file choosers go through one service, so the
// windows never block a test on a real modal dialog: the program installs the Qt one (the
// default), tests install a scripted one that answers from a queue and records what was asked.
#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>

class QWidget;

namespace vx {

class Dialogs {
 public:
  virtual ~Dialogs() = default;

  // A question with the given buttons; returns the button pressed (or `escape` when closed).
  virtual QMessageBox::StandardButton Ask(QWidget* parent, const QString& title, const QString& text,
                                          QMessageBox::StandardButtons buttons,
                                          QMessageBox::StandardButton defaultButton) = 0;
  // A message with only an OK button.
  virtual void Tell(QWidget* parent, const QString& title, const QString& text,
                    QMessageBox::Icon icon) = 0;
  // An input box; false when cancelled, `value` holds the initial text and receives the answer.
  virtual bool Input(QWidget* parent, const QString& title, const QString& label, QString& value) = 0;
  // An open-file chooser; empty when cancelled.
  virtual QString OpenFile(QWidget* parent, const QString& title, const QString& dir,
                           const QString& filter) = 0;
  // A folder chooser; empty when cancelled.
  virtual QString ChooseFolder(QWidget* parent, const QString& title, const QString& dir) = 0;
};

// The service in force (the Qt one unless a test or the program installed another).
Dialogs& CurrentDialogs();
// Installs `dialogs` (not owned; nullptr restores the Qt one). Returns the previous one.
Dialogs* SetDialogs(Dialogs* dialogs);

// The real, modal Qt dialogs.
class QtDialogs : public Dialogs {
 public:
  QMessageBox::StandardButton Ask(QWidget* parent, const QString& title, const QString& text,
                                  QMessageBox::StandardButtons buttons,
                                  QMessageBox::StandardButton defaultButton) override;
  void Tell(QWidget* parent, const QString& title, const QString& text, QMessageBox::Icon icon) override;
  bool Input(QWidget* parent, const QString& title, const QString& label, QString& value) override;
  QString OpenFile(QWidget* parent, const QString& title, const QString& dir, const QString& filter) override;
  QString ChooseFolder(QWidget* parent, const QString& title, const QString& dir) override;
};

// Installs a service for the lifetime of a scope (tests).
class ScopedDialogs {
 public:
  explicit ScopedDialogs(Dialogs* dialogs) : previous_(SetDialogs(dialogs)) {}
  ~ScopedDialogs() { SetDialogs(previous_); }
  ScopedDialogs(const ScopedDialogs&) = delete;
  ScopedDialogs& operator=(const ScopedDialogs&) = delete;

 private:
  Dialogs* previous_;
};

}  // namespace vx
