// What the console's clock shows for a time text as the system formats it: the part before
// the first time separator is the hour, the first two characters after it the minutes.
#pragma once

#include <QString>

namespace vx {

struct ClockFace {
  int hour = 0;
  int minute = 0;
};

inline ClockFace ClockFaceOf(const QString& timeText, bool twelveHour) {
  ClockFace f;
  int sep = 0;
  while (sep < timeText.size() && timeText[sep].isDigit()) ++sep;
  f.hour = timeText.left(sep).toInt();
  f.minute = timeText.mid(sep + 1, 2).toInt();
  if (twelveHour) {
    f.hour %= 12;
    if (f.hour == 0) f.hour = 12;
  }
  return f;
}

}  // namespace vx
