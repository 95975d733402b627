// The local-time record (as Windows' SYSTEMTIME) with its day number, used to
// make output file names unique, and the integer rectangle.
#pragma once

#include <cstdint>

struct LOCAL_TIME {
  uint16_t wYear = 0;
  uint16_t wMonth = 0;  // 1 to 12
  uint16_t wDayOfWeek = 0;
  uint16_t wDay = 0;  // 1 to 31
  uint16_t wHour = 0;
  uint16_t wMinute = 0;
  uint16_t wSecond = 0;
  uint16_t wMilliseconds = 0;

  void Now();
  // Days since 1979-12-31: 1980-01-01 is day 1, every later leap day counts
  // (the rule holds up to 2099).
  int DayNumber() const;
};

struct INT_RECT {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;

  // Swaps left/right and top/bottom when they are the wrong way round.
  void Normalize() {
    if (right < left) {
      int t = left;
      left = right;
      right = t;
    }
    if (bottom < top) {
      int t = top;
      top = bottom;
      bottom = t;
    }
  }
};
