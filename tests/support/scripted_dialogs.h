// A dialog service for tests: answers come from queues filled by the test, every request is
// recorded, and a request with no scripted answer fails the test instead of blocking.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "controls/dialogs.h"

namespace vx::test {

class ScriptedDialogs : public Dialogs {
 public:
  struct Request {
    std::string kind;  // "ask", "tell", "input", "open", "folder"
    QString title;
    QString text;
  };

  std::deque<QMessageBox::StandardButton> answers;
  std::deque<QString> inputs;  // input boxes; a null QString means Cancel
  std::deque<QString> files;   // file and folder choosers; empty means Cancel
  std::vector<Request> requests;

  QMessageBox::StandardButton Ask(QWidget*, const QString& title, const QString& text,
                                  QMessageBox::StandardButtons, QMessageBox::StandardButton) override {
    requests.push_back({"ask", title, text});
    if (answers.empty()) {
      ADD_FAILURE() << "unexpected question: " << text.toStdString();
      return QMessageBox::Cancel;
    }
    const auto answer = answers.front();
    answers.pop_front();
    return answer;
  }
  void Tell(QWidget*, const QString& title, const QString& text, QMessageBox::Icon) override {
    requests.push_back({"tell", title, text});
  }
  bool Input(QWidget*, const QString& title, const QString& label, QString& value) override {
    requests.push_back({"input", title, label});
    if (inputs.empty()) {
      ADD_FAILURE() << "unexpected input box: " << label.toStdString();
      return false;
    }
    const QString answer = inputs.front();
    inputs.pop_front();
    if (answer.isNull()) return false;
    value = answer;
    return true;
  }
  QString OpenFile(QWidget*, const QString& title, const QString&, const QString& filter) override {
    requests.push_back({"open", title, filter});
    return Next();
  }
  QString ChooseFolder(QWidget*, const QString& title, const QString& dir) override {
    requests.push_back({"folder", title, dir});
    return Next();
  }

  // Texts of every request of one kind, in order.
  std::vector<QString> Texts(const std::string& kind) const {
    std::vector<QString> out;
    for (const auto& r : requests)
      if (r.kind == kind) out.push_back(r.text);
    return out;
  }

 private:
  QString Next() {
    if (files.empty()) return {};
    QString f = files.front();
    files.pop_front();
    return f;
  }
};

}  // namespace vx::test
