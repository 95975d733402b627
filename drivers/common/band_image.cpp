/*
 * Sets a BandImage up at image creation from a checked description, then turns each band into the
 * row pointers that WriteBand passes to the driver's library.
 */
#include "drivers/common/band_image.h"

#include <cstddef>

namespace driverfiles {

bool BandImage::Open(const DriverImageInfo& info, const char* driverName, int maxSide,
                     const char* folder, const char* extension, DriverMessageCallback callback) {
  message = callback;
  if (!CheckEightBitImage(info, driverName, maxSide, callback, &components)) return false;
  width = info.iWidth;
  height = info.height;
  lineLen = info.lineLen;
  return file.Open(folder, reinterpret_cast<const char*>(info.outputName), extension, callback);
}

unsigned char** BandImage::BandRows(const void* data, int count) {
  rows.resize(static_cast<size_t>(count));
  auto* bytes = static_cast<unsigned char*>(const_cast<void*>(data));
  for (int i = 0; i < count; ++i) rows[i] = bytes + static_cast<size_t>(i) * lineLen;
  return rows.data();
}

}  // namespace driverfiles
