// Small helpers of the measurements over an AreaReader (the renderers'
// reader of one channel, imagecache/render/image_reader.h): the region in
// millimetres over which an image is repeated, reads with or without it,
// and the pixel count of a rectangle.
#pragma once

#include <cstdint>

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

// ReadAreaInRegion with region when one is given, else ReadArea.
inline void ReadAreaMaybeInRegion(AreaReader& reader, const Rectangle& rect, const RegionMm* region,
                                  uint8_t* out) {
  if (region != nullptr)
    reader.ReadAreaInRegion(rect, region->x0, region->y0, region->x1, region->y1, out);
  else
    reader.ReadArea(rect, out);
}
