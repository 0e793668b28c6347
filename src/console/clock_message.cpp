// The clock in the top bar and the message line in the bottom bar.
#include <QLocale>
#include <QTime>

#include "config/settings_keys.h"
#include "console/clock_face.h"
#include "console/main.h"

namespace vx {

void TfrmMain::UpdateClock() {
  ledClkColon->SetLit(!ledClkColon->Lit());
  const bool twelve = settings_ && settings_->ReadBool(kGeneral, k12HourClock, k12HourClockDefault);
  const QString text = QLocale::system().toString(CurrentTime(), QLocale::LongFormat);
  const ClockFace f = ClockFaceOf(text, twelve);
  ledClkHour->SetValue(f.hour);
  ledClkMin->SetValue(f.minute);
}

// Each message stays for a second; the ones that arrive meanwhile wait their turn. The window
// keeps running all the while (a key release during a message still acts at once).
void TfrmMain::FlashMessage(const QString& text) {
  // A message repeated while it still waits (the Auto pilot retrying missing media ten times
  // a second) is shown once, so the queue cannot grow without end.
  if (!messages_.empty() && messages_.back() == text) return;
  messages_.push_back(text);
  if (messages_.size() > 1 || !messageTimer_) return;
  pnlMessage->SetCaption(text);
  pnlMessage->repaint();
  messageTimer_->setEnabled(true);
}

void TfrmMain::ShowNextMessage() {
  if (!messages_.empty()) messages_.pop_front();
  if (messages_.empty()) {
    messageTimer_->setEnabled(false);
    pnlMessage->SetCaption(QString());
    return;
  }
  pnlMessage->SetCaption(messages_.front());
  pnlMessage->repaint();
}

QString TfrmMain::MessageShown() const {
  return pnlMessage->Caption();
}

}  // namespace vx
