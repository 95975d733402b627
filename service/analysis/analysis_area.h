// Small helpers of the measurements over an AreaReader (the renderers'
// reader of one channel, imagecache/render/image_reader.h): the region in
// millimetres over which an image is repeated, reads with or without it,
// and the pixel count of a rectangle.
#pragma once

#include <cinttypes>
#include <cstdint>

#include "foundation/errors.h"
#include "imagecache/render/image_reader.h"
#include "imagecache/render/rectangle.h"

// A region in millimetres over which the image is repeated (x0, y0, x1, y1).
struct RegionMm {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// Pixels of rect (0 when empty), in 64 bits.
inline int64_t RectPixels(const Rectangle& rect) {
  return rect.Empty() ? 0 : (int64_t{rect.x1} - rect.x0) * (int64_t{rect.y1} - rect.y0);
}

// The largest area counted or exported at full resolution: 2^20 pixels a
// side (11 m at 2400 dpi) and 2^34 pixels in all (a 1.35 m square at 2400
// dpi), so the work and the line buffers an area asks for stay bounded.
constexpr int64_t kMaxAnalysisSide = int64_t{1} << 20;
constexpr int64_t kMaxAnalysisPixels = int64_t{1} << 34;

// Raises ERROR_STRING when rect is beyond those limits; checked before
// anything is allocated or created for it.
inline void checkAnalysisArea(const Rectangle& rect) {
  if (rect.Empty()) return;
  const int64_t width = int64_t{rect.x1} - rect.x0, height = int64_t{rect.y1} - rect.y0;
  if (width > kMaxAnalysisSide || height > kMaxAnalysisSide || width * height > kMaxAnalysisPixels)
    throw ERROR_STRING("Area of %" PRId64 " x %" PRId64 " pixels is too large (at most %" PRId64
                       " pixels a side and %" PRId64 " in all)",
                       width, height, kMaxAnalysisSide, kMaxAnalysisPixels);
}

// ReadAreaInRegion with region when one is given, else ReadArea.
inline void ReadAreaMaybeInRegion(AreaReader& reader, const Rectangle& rect, const RegionMm* region,
                                  uint8_t* out) {
  if (region != nullptr)
    reader.ReadAreaInRegion(rect, region->x0, region->y0, region->x1, region->y1, out);
  else
    reader.ReadArea(rect, out);
}
