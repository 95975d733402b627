// Local time and day numbers.
#include "foundation/local_time.h"

#include "platform/system_info.h"

void LOCAL_TIME::Now() {
  platform::LocalTimeParts t = platform::LocalTimeNow();
  wYear = t.year;
  wMonth = t.month;
  wDayOfWeek = t.dayOfWeek;
  wDay = t.day;
  wHour = t.hour;
  wMinute = t.minute;
  wSecond = t.second;
  wMilliseconds = t.milliseconds;
}

int LOCAL_TIME::DayNumber() const {
  static const int kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  int years = static_cast<int>(wYear) - 1980;
  // A month outside 1 to 12 is read as January, so the table index stays in range.
  int month = wMonth >= 1 && wMonth <= 12 ? wMonth : 1;
  // Leap days come from (years + 3 + after February) / 4. For 1980-03-01 that gives 0 + 1 + 59 + 1
  // = 61.
  return years * 365 + (years + 3 + (month > 2 ? 1 : 0)) / 4 + kDaysBefore[month - 1] + wDay;
}
