// AreaSource: what the measurements of the image analysis need of a reader
// of one channel's areas: its layout, its zoom and fill, and reads of a
// rectangle of output pixels (optionally with the image repeated over a
// region given in millimetres).
//
// The analysis code is written against this small interface so that it can
// be tested with readers that serve known patches; the image service adapts
// the renderers' AreaReader to it (area_reader_adapter.h). An AreaSource is
// owned by whoever made it and used by one thread at a time.
#pragma once

#include <cstdint>

#include "imagefiles/core/raster_layout.h"

// A rectangle of output pixels: x0 and y0 inclusive, x1 and y1 exclusive.
struct PixelRect {
  int32_t x0 = 0;
  int32_t y0 = 0;
  int32_t x1 = 0;
  int32_t y1 = 0;
  bool Empty() const { return y0 >= y1 || x0 >= x1; }
  int64_t Pixels() const {
    return Empty() ? 0 : int64_t{x1 - int64_t{x0}} * int64_t{y1 - int64_t{y0}};
  }
};

// A region in millimetres over which the image is repeated (x0, y0, x1, y1).
struct RegionMm {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

class AreaSource {
 public:
  virtual ~AreaSource() = default;
  // The layout of the reads (depth kind 0 one bit per pixel, else 8 bits).
  virtual RasterLayout Layout() = 0;
  // Zoom (pixels of the file per output pixel), the value of the area
  // outside the image, 8-bit output, and the output resolution pair
  // (dots per millimetre) or null to read at the zoom.
  virtual void Configure(int zoom, int outside, bool eightBit, const double* resolution) = 0;
  // The layout of rect's lines; returns bytes per line.
  virtual int AreaLayout(RasterLayout& layout, const PixelRect& rect) = 0;
  // Reads rect into out (lines of the AreaLayout's bytes per line), the
  // image repeated over region when one is given.
  virtual void Read(const PixelRect& rect, const RegionMm* region, uint8_t* out) = 0;
};
