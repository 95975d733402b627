// Rectangle: an area of output pixels at a renderer's output resolution.
// x0 and y0 are inclusive, x1 and y1 exclusive. A plain value type, copied
// freely by any thread.
#pragma once

#include <cstdint>

struct Rectangle {
  int32_t x0 = 0;
  int32_t y0 = 0;
  int32_t x1 = 0;
  int32_t y1 = 0;

  void Clear() { x0 = y0 = x1 = y1 = 0; }
  int32_t Width() const { return x1 - x0; }
  int32_t Height() const { return y1 - y0; }
  bool Empty() const { return x1 <= x0 || y1 <= y0; }
};
