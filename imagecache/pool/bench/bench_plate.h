// The benchmarks' plate: a 2400 dpi clustered-dot halftone at 45 degrees
// (22-pixel cells, about 150 lpi) of a smooth picture with blank margins,
// written by libtiff as a MinIsWhite Group 4 TIFF in strips.
#pragma once

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace benchplate {

// A clustered-dot halftone at 45 degrees (22-pixel cells, about 150 lpi at
// 2400 dpi) of a smooth picture, written as G4 strips.
inline void WritePlate(const std::string& path, int width, int height, int rowsPerStrip) {
  const int cell = 22;
  int threshold[cell][cell];
  for (int u = 0; u < cell; ++u) {
    for (int v = 0; v < cell; ++v) {
      double du = u - (cell - 1) / 2.0, dv = v - (cell - 1) / 2.0, r = (cell - 1) / 2.0;
      threshold[u][v] = int(255.0 * (du * du + dv * dv) / (2 * r * r));
    }
  }
  std::vector<int> columnTone(static_cast<size_t>(width));
  for (int x = 0; x < width; ++x) columnTone[size_t(x)] = int(90 * std::sin(x * 0.0009));
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
  TIFFSetField(tif, TIFFTAG_XRESOLUTION, 2400.0);
  TIFFSetField(tif, TIFFTAG_YRESOLUTION, 2400.0);
  TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  const int rowBytes = (width + 7) / 8;
  std::vector<uint8_t> strip(size_t(rowBytes) * size_t(rowsPerStrip));
  for (int s = 0; s * rowsPerStrip < height; ++s) {
    const int rows = std::min(rowsPerStrip, height - s * rowsPerStrip);
    std::fill(strip.begin(), strip.end(), 0);
    for (int r = 0; r < rows; ++r) {
      const int y = s * rowsPerStrip + r;
      // Blank margins (uniform tiles) around the picture.
      if (y < height / 10 || y > height - height / 10) continue;
      const int rowTone = 128 + int(40 * std::cos(y * 0.0006));
      uint8_t* row = strip.data() + size_t(r) * size_t(rowBytes);
      int u = y % cell, v = (cell - y % cell) % cell;
      for (int x = 0; x < width; ++x) {
        if (x > width / 12 && x < width - width / 12 &&
            rowTone + columnTone[size_t(x)] > threshold[u][v]) {
          row[x >> 3] |= uint8_t(0x80 >> (x & 7));
        }
        if (++u == cell) u = 0;
        if (++v == cell) v = 0;
      }
    }
    TIFFWriteEncodedStrip(tif, uint32_t(s), strip.data(),
                          tmsize_t(size_t(rowBytes) * size_t(rows)));
  }
  TIFFClose(tif);
}

}  // namespace benchplate
