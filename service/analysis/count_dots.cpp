#include "service/analysis/count_dots.h"

#include <algorithm>
#include <bit>
#include <cinttypes>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "foundation/errors.h"
#include "foundation/log_file.h"

namespace {

// Floor and ceiling of a / 8 for any sign.
int32_t FloorDiv8(int32_t a) { return a >= 0 ? a / 8 : -((-int64_t{a} + 7) / 8); }
int32_t CeilDiv8(int32_t a) {
  return a >= 0 ? static_cast<int32_t>((int64_t{a} + 7) / 8) : -((-a) / 8);
}

// Set bits among the first `bits` bits (most significant first) of line.
int64_t CountBits(const uint8_t* line, int64_t bits) {
  int64_t sum = 0;
  int64_t whole = bits / 8;
  int64_t i = 0;
  for (; i + 8 <= whole; i += 8) {
    uint64_t word;
    std::memcpy(&word, line + i, 8);
    sum += std::popcount(word);
  }
  for (; i < whole; ++i) sum += std::popcount(static_cast<unsigned>(line[i]));
  int rest = static_cast<int>(bits % 8);
  if (rest != 0)
    sum += std::popcount(static_cast<unsigned>(line[whole] & (0xFF00u >> rest) & 0xFFu));
  return sum;
}

int64_t SumBytes(const uint8_t* line, int64_t count) {
  uint64_t sum = 0;
  for (int64_t i = 0; i < count; ++i) sum += line[i];
  return static_cast<int64_t>(sum);
}

int64_t SumTable(const uint8_t* line, int64_t count, const uint32_t* table) {
  uint64_t sum = 0;
  for (int64_t i = 0; i < count; ++i) sum += table[line[i]];
  return static_cast<int64_t>(sum);
}

}  // namespace

int64_t countDots(AreaReader& source, const RegionMm* region, const Rectangle& rect,
                  int bitsPerPixel, TEXT_OUTPUT& log) {
  if (rect.Empty()) return 0;
  bool eightBit = source.Layout().depth != kDepthOneBit;
  int32_t height = rect.y1 - rect.y0;
  int32_t band = std::min(height, kCountBandLines);
  RasterLayout layout;
  Rectangle first{rect.x0, rect.y0, rect.x1, rect.y0 + band};
  int bytesPerLine = source.AreaLayout(layout, &first);
  int64_t width = int64_t{rect.x1} - rect.x0;
  int64_t needed = eightBit ? width : (width + 7) / 8;
  if (bytesPerLine <= 0 || bytesPerLine < needed)
    throw ERROR_STRING("Line of %d bytes is too short for %" PRId64 " pixels", bytesPerLine, width);
  // Wide lines are read in fewer lines at a time, so the buffer stays
  // within kCountBufferBytes (one line at the least).
  band = static_cast<int32_t>(
      std::clamp<int64_t>(kCountBufferBytes / bytesPerLine, 1, static_cast<int64_t>(band)));
  int64_t bufferBytes = int64_t{bytesPerLine} * band;
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[static_cast<size_t>(bufferBytes)]);
  LogPrintf(log, "GetImageInfo: Buffer is %d bytes", static_cast<int>(bufferBytes));

  uint32_t table[256];
  if (bitsPerPixel >= 2) {
    for (uint32_t v = 0; v < 256; ++v)
      table[v] = (128u + v * uint32_t(bitsPerPixel) * uint32_t(bitsPerPixel)) / 255u;
  }
  int64_t sum = 0;
  for (int32_t y = rect.y0; y < rect.y1; y += band) {
    int32_t lines = std::min(band, rect.y1 - y);
    LogPrintf(log, "GetImageInfo: Read lines %d to %d", y, y + lines);
    Rectangle part{rect.x0, y, rect.x1, y + lines};
    ReadAreaMaybeInRegion(source, part, region, buffer.get());
    for (int32_t l = 0; l < lines; ++l) {
      const uint8_t* line = buffer.get() + int64_t{l} * bytesPerLine;
      if (bitsPerPixel >= 2)
        sum += SumTable(line, width, table);
      else if (eightBit)
        sum += SumBytes(line, width);
      else
        sum += CountBits(line, width);
    }
  }
  LogPrintf(log, "GetImageInfo: Dots within (%d, %d, %d, %d): %" PRId64 " pixels", rect.x0, rect.y0,
            rect.x1, rect.y1, sum);
  return sum;
}

GridSplit splitOnByteGrid(const Rectangle& r) {
  int32_t X0 = CeilDiv8(r.x0), Y0 = CeilDiv8(r.y0);
  int32_t X1 = std::max(FloorDiv8(r.x1), X0), Y1 = std::max(FloorDiv8(r.y1), Y0);
  // 8 * X stays within range: X lies between r's edges divided by 8.
  int32_t x0g = 8 * X0, y0g = 8 * Y0, x1g = 8 * X1, y1g = 8 * Y1;
  GridSplit split;
  split.inner = {X0, Y0, X1, Y1};
  split.strips[0] = {r.x0, r.y0, r.x1, std::min(r.y1, y0g)};
  split.strips[1] = {r.x0, y1g, r.x1, r.y1};
  split.strips[2] = {r.x0, y0g, std::min(r.x1, x0g), y1g};
  split.strips[3] = {x1g, y0g, r.x1, y1g};
  return split;
}

namespace {

// The dots of rect read as they are (no region: see countChannelDots).
DotCount CountAsRead(AreaReader& source, const RegionMm* region, const Rectangle& rect,
                     bool contone, const double* resolution, TEXT_OUTPUT& log) {
  DotCount count;
  int zoom = contone ? 1 : 8;
  source.Configure(zoom, false, zoom > 1, resolution);
  count.total = contone ? RectPixels(rect) * 255 : RectPixels(rect);
  // Outside the image there is no ink, so only the part of rect that shows
  // the image is read. This also keeps every zoom-8 box of the inner part
  // whole: a box cut by the image's edge is averaged over the image pixels
  // it holds, and the table would count it as 64 of them. (A region
  // repeats the image over the whole output.)
  Rectangle inked = rect;
  int shiftX = 0, shiftY = 0;
  if (region == nullptr) {
    if (std::optional<AreaPlacement> placement = source.Placement(zoom)) {
      const Rectangle& image = placement->area;
      inked = {std::max(rect.x0, image.x0), std::max(rect.y0, image.y0),
               std::min(rect.x1, image.x1), std::min(rect.y1, image.y1)};
      shiftX = placement->shiftX;
      shiftY = placement->shiftY;
    }
  }
  if (inked.Empty()) return count;
  if (contone) {
    count.dots = countDots(source, region, inked, 1, log);
    return count;
  }
  // The 8-pixel grid is the one of the zoom-8 reads (shifted when the image
  // is mirrored), so that each inner box holds the pixels the strips leave.
  auto shifted = [](const Rectangle& r, int dx, int dy) {
    auto move = [](int32_t v, int d) {
      return static_cast<int32_t>(std::clamp<int64_t>(int64_t{v} + d, INT32_MIN, INT32_MAX));
    };
    return Rectangle{move(r.x0, dx), move(r.y0, dy), move(r.x1, dx), move(r.y1, dy)};
  };
  GridSplit split = splitOnByteGrid(shifted(inked, -shiftX, -shiftY));
  count.dots = countDots(source, region, split.inner, 8, log);
  source.Configure(1, false, false, resolution);
  for (const Rectangle& strip : split.strips)
    count.dots += countDots(source, region, shifted(strip, shiftX, shiftY), 1, log);
  return count;
}

// One piece of an axis of an area folded into the repeat box: box pixels
// from..to-1, each met `times` times by the area.
struct FoldPiece {
  int32_t from, to;
  int64_t times;
};

// The pixels r0..r1-1 of an axis folded into the box a..b-1 (b > a), whose
// copies lie side by side: the whole box once per whole copy the span holds,
// and the rest once (one piece, or two when it wraps past the box's end).
std::vector<FoldPiece> FoldAxis(int32_t r0, int32_t r1, int32_t a, int32_t b) {
  std::vector<FoldPiece> pieces;
  const int64_t period = int64_t{b} - a, span = std::max<int64_t>(0, int64_t{r1} - r0);
  if (span / period > 0) pieces.push_back({a, b, span / period});
  const int64_t rest = span % period;
  if (rest == 0) return pieces;
  const int64_t start = a + ((int64_t{r0} - a) % period + period) % period;
  const int64_t end = start + rest;
  pieces.push_back(
      {static_cast<int32_t>(start), static_cast<int32_t>(std::min<int64_t>(end, b)), 1});
  if (end > b) pieces.push_back({a, static_cast<int32_t>(a + (end - b)), 1});
  return pieces;
}

}  // namespace

DotCount countChannelDots(AreaReader& source, const RegionMm* region, const Rectangle& rect,
                          bool contone, const double* resolution, TEXT_OUTPUT& log) {
  checkAnalysisArea(rect);
  std::optional<Rectangle> box;
  if (region != nullptr) box = source.RepeatBox(region->x0, region->y0, region->x1, region->y1);
  if (!box) return CountAsRead(source, region, rect, contone, resolution, log);
  // A repeated image: each pixel of rect shows the pixel of the box it
  // folds onto, so rect is counted as the box's pieces it meets, each read
  // as it is (at the zoom the plain count reads) and counted as often as
  // rect meets it. Reading with the region at a zoom would place the copies
  // a box width rounded to the zoom's pixels apart. Every piece lies within
  // rect's size, and a whole box is read only when rect holds it.
  DotCount count;
  count.total = contone ? RectPixels(rect) * 255 : RectPixels(rect);
  if (rect.Empty() || box->Empty()) return count;  // an empty box repeats nothing
  LogPrintf(log, "GetImageInfo: Repeat box (%d, %d, %d, %d)", box->x0, box->y0, box->x1, box->y1);
  for (const FoldPiece& across : FoldAxis(rect.x0, rect.x1, box->x0, box->x1)) {
    for (const FoldPiece& down : FoldAxis(rect.y0, rect.y1, box->y0, box->y1)) {
      const Rectangle piece{across.from, down.from, across.to, down.to};
      count.dots += across.times * down.times *
                    CountAsRead(source, nullptr, piece, contone, resolution, log).dots;
    }
  }
  return count;
}
