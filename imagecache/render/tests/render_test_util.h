// Test helpers of the renderers: separation sets of grey TIFFs written by
// libtiff's raw2tiff (one file per process colour, job_C.tif ... job_K.tif)
// from ink planes made here, and the pixel arithmetic of the references.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/tests/test_folder.h"

namespace render_test {

// One 8-bit plane of ink amounts (0 = none).
struct InkPlane {
  int width = 0, height = 0;
  std::vector<uint8_t> ink;
  uint8_t at(int x, int y) const { return ink[size_t(y) * size_t(width) + size_t(x)]; }
  uint8_t& at(int x, int y) { return ink[size_t(y) * size_t(width) + size_t(x)]; }
};

InkPlane RandomPlane(int width, int height, unsigned seed);

// Writes the plane as a grey TIFF: min-is-white (grey value = ink amount)
// or min-is-black (grey value = 255 - ink), `rows` rows per strip, LZW or
// no compression, at dotsPerMm (written as pixels per centimetre).
// Returns false when the tools failed.
bool WriteTiff(const std::string& path, const InkPlane& plane, double dotsPerMm, int rows,
               bool minIsWhite, bool lzw);

// Writes job_C.tif, job_M.tif, job_Y.tif, job_K.tif into folder (prefix
// "job" by default) and returns the path of the cyan file.
std::string WriteCmykSet(const TEST_FOLDER& folder, const std::string& prefix,
                         const std::array<InkPlane, 4>& planes, double dotsPerMm, int rows,
                         bool minIsWhite = true);

// (i * j + 128) / 255.
inline int Mul(int i, int j) { return (i * j + 128) / 255; }

using Rgb = std::array<int, 3>;

// Blends ink amount k of colour (0x00BBGGRR, multiplying) into x.
inline void Multiply(Rgb& x, int k, uint32_t colour) {
  if (k == 0) return;
  for (int n = 0; n < 3; ++n) {
    const int c = int((colour >> (8 * n)) & 0xFF);
    x[size_t(n)] = Mul(x[size_t(n)], 255 - Mul(k, 255 - c));
  }
}

}  // namespace render_test
