// The plates of the preview benchmark, written by libtiff: screened 1-bit
// plates at 2400 dpi made from one tile of clustered dots (Group 4 in
// strips or in tiles), and an 8-bit LZW contone with or without the
// horizontal predictor. Only the tile is computed; every plate line is a
// copy of one of its lines, so a B1 plate costs its encoding only.
#pragma once

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace benchplates {

// One tile of a 45 degree clustered-dot screen (22-pixel cells, about
// 150 lpi at 2400 dpi) of a tone that runs from 5 % to 95 % across the tile
// in both directions; kTile is a whole number of cells, so tiles join
// without a seam.
constexpr int kCell = 22;
constexpr int kTile = kCell * 24;

// The tile's line y, 1 = ink, as one byte per pixel.
inline std::vector<uint8_t> TileLine(int y) {
  std::vector<uint8_t> line(kTile);
  for (int x = 0; x < kTile; ++x) {
    const int u = (x + y) % kCell, v = (x - y + kTile) % kCell;
    const double du = u - (kCell - 1) / 2.0, dv = v - (kCell - 1) / 2.0, r = (kCell - 1) / 2.0;
    const double threshold = (du * du + dv * dv) / (2 * r * r);
    const double tone = 0.05 + 0.9 * (0.5 + 0.25 * std::sin(x * 6.2832 / kTile) +
                                      0.25 * std::cos(y * 6.2832 / kTile));
    line[size_t(x)] = threshold < tone ? 1 : 0;
  }
  return line;
}

inline void SetCommon(TIFF* tif, int width, int height, int bits, int photometric,
                      int compression) {
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_XRESOLUTION, 2400.0);
  TIFFSetField(tif, TIFFTAG_YRESOLUTION, 2400.0);
  TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
}

// A MinIsWhite Group 4 plate of width x height pixels: strips of
// rowsPerStrip lines, or square tiles of tileSize pixels when tileSize > 0.
inline bool WriteScreenedPlate(const std::string& path, int width, int height, int rowsPerStrip,
                               int tileSize) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (tif == nullptr) return false;
  SetCommon(tif, width, height, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4);
  // The plate's kTile distinct lines, packed at the plate's width.
  const size_t rowBytes = size_t(width + 7) / 8;
  std::vector<uint8_t> rows(rowBytes * kTile, 0);
  for (int y = 0; y < kTile; ++y) {
    const std::vector<uint8_t> line = TileLine(y);
    uint8_t* row = rows.data() + rowBytes * size_t(y);
    for (int x = 0; x < width; ++x)
      if (line[size_t(x % kTile)]) row[x >> 3] |= uint8_t(0x80 >> (x & 7));
  }
  bool ok = true;
  if (tileSize > 0) {
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, tileSize);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, tileSize);
    const size_t tileBytes = size_t(tileSize) / 8;
    std::vector<uint8_t> tile(tileBytes * size_t(tileSize));
    for (int ty = 0; ty < height && ok; ty += tileSize) {
      for (int tx = 0; tx < width && ok; tx += tileSize) {
        std::fill(tile.begin(), tile.end(), 0);
        for (int r = 0; r < tileSize && ty + r < height; ++r) {
          const uint8_t* row = rows.data() + rowBytes * size_t((ty + r) % kTile);
          const size_t first = size_t(tx) / 8;
          const size_t count = std::min(tileBytes, rowBytes - first);
          std::copy(row + first, row + first + count, tile.data() + tileBytes * size_t(r));
        }
        ok = TIFFWriteTile(tif, tile.data(), uint32_t(tx), uint32_t(ty), 0, 0) >= 0;
      }
    }
  } else {
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    std::vector<uint8_t> strip(rowBytes * size_t(rowsPerStrip));
    for (int s = 0; s * rowsPerStrip < height && ok; ++s) {
      const int count = std::min(rowsPerStrip, height - s * rowsPerStrip);
      for (int r = 0; r < count; ++r) {
        const uint8_t* row = rows.data() + rowBytes * size_t((s * rowsPerStrip + r) % kTile);
        std::copy(row, row + rowBytes, strip.data() + rowBytes * size_t(r));
      }
      ok = TIFFWriteEncodedStrip(tif, uint32_t(s), strip.data(),
                                 tmsize_t(rowBytes * size_t(count))) >= 0;
    }
  }
  TIFFClose(tif);
  return ok;
}

// An 8-bit MinIsBlack LZW contone of size x size pixels, 64 lines per strip:
// smooth shading with fine detail (as a scanned photograph), with the
// horizontal predictor or without.
inline bool WriteContone(const std::string& path, int size, bool predictor) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (tif == nullptr) return false;
  SetCommon(tif, size, size, 8, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW);
  if (predictor) TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  const int rowsPerStrip = 64;
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
  std::vector<uint8_t> strip(size_t(size) * rowsPerStrip);
  uint32_t noise = 12345;
  bool ok = true;
  for (int s = 0; s * rowsPerStrip < size && ok; ++s) {
    const int count = std::min(rowsPerStrip, size - s * rowsPerStrip);
    for (int r = 0; r < count; ++r) {
      const int y = s * rowsPerStrip + r;
      uint8_t* row = strip.data() + size_t(size) * size_t(r);
      for (int x = 0; x < size; ++x) {
        noise = noise * 1664525u + 1013904223u;
        const double v = 128 + 70 * std::sin(x * 0.0021) * std::cos(y * 0.0017) +
                         30 * std::sin((x + y) * 0.031) + double(noise >> 29);
        row[x] = uint8_t(std::clamp(v, 0.0, 255.0));
      }
    }
    ok = TIFFWriteEncodedStrip(tif, uint32_t(s), strip.data(),
                               tmsize_t(size_t(size) * size_t(count))) >= 0;
  }
  TIFFClose(tif);
  return ok;
}

}  // namespace benchplates
