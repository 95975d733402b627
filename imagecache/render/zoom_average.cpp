// Averaging a finer read down to a zoom (see zoom_average.h).
#include "imagecache/render/zoom_average.h"

#include <algorithm>
#include <cinttypes>

#include "foundation/errors.h"

bool ReadAveragedDown(const Rectangle& rect, int factorX, int factorY, int shiftX, int shiftY,
                      const FineLinesRead& read, uint8_t* out, size_t outLineBytes) {
  if (rect.Empty()) return true;
  // A zero or negative factor is taken as 1, so the read is made at the same zoom.
  factorX = std::max(factorX, 1);
  factorY = std::max(factorY, 1);
  const int64_t width = int64_t{rect.x1} - rect.x0;
  // The width is taken in 64 bits so x1 - x0 cannot overflow near the int32 limits.
  if (width > int64_t(outLineBytes))
    throw ERROR_STRING("Line of %zu bytes is too short for %" PRId64 " pixels", outLineBytes,
                       width);
  // Maps a coarse coordinate to the finer zoom, clamped one short of the int32 limits; e.g. v 5,
  // factor 4, shift 1 gives 21.
  auto fine = [](int32_t v, int factor, int shift) {
    return static_cast<int32_t>(
        std::clamp<int64_t>(int64_t{v} * factor + shift, INT32_MIN + 1, INT32_MAX - 1));
  };
  std::vector<uint32_t> sums(static_cast<size_t>(width));
  std::vector<uint8_t> lines;
  const uint32_t count = uint32_t(factorX) * uint32_t(factorY);
  for (int32_t y = rect.y0, rows = 0; y < rect.y1; y += rows) {
    // Each band covers up to kAverageBandLines output lines, which is rows × factorY fine lines.
    rows = std::min(kAverageBandLines, rect.y1 - y);
    const Rectangle band{fine(rect.x0, factorX, shiftX), fine(y, factorY, shiftY),
                         fine(rect.x1, factorX, shiftX), fine(y + rows, factorY, shiftY)};
    size_t lineBytes = 0;
    if (!read(band, lines, lineBytes)) return false;
    const int64_t fineWidth = width * factorX;
    // The read must give lines at least fineWidth long and at least rows × factorY of them.
    if (int64_t(lineBytes) < fineWidth || lines.size() < lineBytes * size_t(rows) * size_t(factorY))
      throw ERROR_STRING("Line of %zu bytes is too short for %" PRId64 " pixels", lineBytes,
                         fineWidth);
    for (int32_t r = 0; r < rows; ++r) {
      std::fill(sums.begin(), sums.end(), 0u);
      for (int dy = 0; dy < factorY; ++dy) {
        const uint8_t* line = lines.data() + (size_t(r) * size_t(factorY) + size_t(dy)) * lineBytes;
        // Fine pixel x adds into output x / factorX; with factorX 2, fine pixels 0 and 1 both go
        // to output 0.
        for (int64_t x = 0; x < fineWidth; ++x) sums[size_t(x / factorX)] += line[x];
      }
      uint8_t* to = out + size_t(y - rect.y0 + r) * outLineBytes;
      // Division by count rounds down: 3 + 4 + 4 + 4 under a 2 × 2 factor gives 15 / 4 = 3.
      for (int64_t x = 0; x < width; ++x) to[x] = uint8_t(sums[size_t(x)] / count);
    }
  }
  return true;
}
