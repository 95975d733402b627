#include "service/analysis/screen_measure.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "foundation/errors.h"
#include "foundation/log_file.h"
#include "imagecache/screen/screen_estimate.h"

int chooseScreenZoom(double resX, double xmpRuling) {
  int zoom = 1;
  if (resX > 80.0) {
    while (zoom < 8) {
      if (resX * 3.0 / 25.4 < zoom * xmpRuling) break;
      zoom *= 2;
      if (!(zoom * 80.0 < resX)) break;
    }
  }
  return zoom;
}

double reportedScreenAngle(double angle, bool swap) {
  // Bounded loops: a non-finite angle is left as it is.
  for (int i = 0; angle > 90.0 && i < 1000000; ++i) angle -= 90.0;
  for (int i = 0; angle < 0.0 && i < 1000000; ++i) angle += 90.0;
  return swap ? 90.0 - angle : angle;
}

Rectangle screenWindow(const Rectangle& rect, int zoom) {
  int64_t cx = (int64_t{rect.x0} + rect.x1) / (2 * int64_t{zoom});
  int64_t cy = (int64_t{rect.y0} + rect.y1) / (2 * int64_t{zoom});
  int half = kScreenWindow / 2;
  return {static_cast<int32_t>(cx - half), static_cast<int32_t>(cy - half),
          static_cast<int32_t>(cx + half), static_cast<int32_t>(cy + half)};
}

void readZoomedInRegion(AreaReader& source, const RegionMm& region, const Rectangle& window,
                        int zoom, uint8_t* out, int bytesPerLine) {
  int shiftX = 0, shiftY = 0;
  if (std::optional<AreaPlacement> placement = source.Placement(zoom)) {
    shiftX = placement->shiftX;
    shiftY = placement->shiftY;
  }
  const int64_t width = int64_t{window.x1} - window.x0;
  if (window.Empty() || width > bytesPerLine)
    throw ERROR_STRING("Line of %d bytes is too short for %" PRId64 " pixels", bytesPerLine, width);
  auto full = [zoom](int32_t v, int shift) {
    return static_cast<int32_t>(
        std::clamp<int64_t>(int64_t{v} * zoom + shift, INT32_MIN + 1, INT32_MAX - 1));
  };
  source.Configure(1, true, true, nullptr);
  struct Restore {
    AreaReader& source;
    int zoom;
    ~Restore() { source.Configure(zoom, true, true, nullptr); }
  } restore{source, zoom};
  // Bands of whole zoomed lines, each read at full resolution and averaged
  // box by box as the cache averages a zoomed pixel.
  constexpr int32_t kBandLines = 64;
  std::vector<uint32_t> sums(static_cast<size_t>(width));
  std::vector<uint8_t> lines;
  for (int32_t y = window.y0; y < window.y1; y += kBandLines) {
    const int32_t rows = std::min(kBandLines, window.y1 - y);
    const Rectangle band{full(window.x0, shiftX), full(y, shiftY), full(window.x1, shiftX),
                         full(y + rows, shiftY)};
    RasterLayout layout;
    const int bandBytes = source.AreaLayout(layout, &band);
    if (int64_t{bandBytes} < width * zoom)
      throw ERROR_STRING("Line of %d bytes is too short for %" PRId64 " pixels", bandBytes,
                         width * zoom);
    lines.resize(static_cast<size_t>(bandBytes) * static_cast<size_t>(rows) * zoom);
    source.ReadAreaInRegion(band, region.x0, region.y0, region.x1, region.y1, lines.data());
    for (int32_t r = 0; r < rows; ++r) {
      std::fill(sums.begin(), sums.end(), 0u);
      for (int dy = 0; dy < zoom; ++dy) {
        const uint8_t* line = lines.data() + (size_t(r) * zoom + size_t(dy)) * size_t(bandBytes);
        for (int64_t x = 0; x < width * zoom; ++x) sums[size_t(x / zoom)] += line[x];
      }
      uint8_t* to = out + size_t(y - window.y0 + r) * size_t(bytesPerLine);
      for (int64_t x = 0; x < width; ++x) to[x] = uint8_t(sums[size_t(x)] / uint32_t(zoom * zoom));
    }
  }
}

namespace {

bool EstimateWindow(AreaReader& source, const RegionMm* region, const Rectangle& window, int zoom,
                    double resX, ScreenResult& result) {
  RasterLayout layout;
  int bytesPerLine = source.AreaLayout(layout, &window);
  int depth = zoom == 1 ? 1 : 8;
  int needed = depth == 1 ? kScreenWindow / 8 : kScreenWindow;
  if (bytesPerLine < needed)
    throw ERROR_STRING("Line of %d bytes is too short for %d pixels", bytesPerLine, kScreenWindow);
  std::vector<uint8_t> buffer(static_cast<size_t>(bytesPerLine) * kScreenWindow);
  if (region != nullptr && zoom > 1)
    readZoomedInRegion(source, *region, window, zoom, buffer.data(), bytesPerLine);
  else
    ReadAreaMaybeInRegion(source, window, region, buffer.data());
  std::vector<const void*> rows(kScreenWindow);
  for (int y = 0; y < kScreenWindow; ++y) {
    uint8_t* line = buffer.data() + static_cast<size_t>(y) * bytesPerLine;
    if (depth == 1) {
      // The estimate takes one-bit rows as native 32-bit words with the
      // first pixel in the top bit; the lines come most significant bit
      // first, byte after byte.
      for (int i = 0; i + 4 <= kScreenWindow / 8; i += 4) {
        std::swap(line[i], line[i + 3]);
        std::swap(line[i + 1], line[i + 2]);
      }
    }
    rows[y] = line;
  }
  double angle = 0, period = 0;
  if (!estimateDefault(rows.data(), kScreenWindow, kScreenWindow, depth, 0, 0, kScreenWindow, 3, 32,
                       14, 256, 2, 8, 10, 1, 0, 0, &angle, &period))
    return false;
  if (!(period > 0.0)) return false;
  result.ruling = resX / period / zoom;
  result.angle = angle;
  return true;
}

}  // namespace

ScreenResult measureScreen(AreaReader& source, const RegionMm* region, const Rectangle& rect,
                           const RegionMm& areaRegion, int zoom, double resX, bool swap,
                           TEXT_OUTPUT& log) {
  ScreenResult result;
  source.Configure(zoom, true, zoom > 1, nullptr);
  Rectangle window = screenWindow(rect, zoom);
  bool ok = EstimateWindow(source, region, window, zoom, resX, result);
  if (!ok) {
    int64_t side = int64_t{kScreenWindow} * zoom;
    if (int64_t{rect.x1} - rect.x0 < side || int64_t{rect.y1} - rect.y0 < side) {
      LogPrintf(log, "getImageInfo: Screen estimate again with the area repeated");
      ok = EstimateWindow(source, &areaRegion, window, zoom, resX, result);
    }
  }
  if (!ok) return ScreenResult{};
  result.angle = reportedScreenAngle(result.angle, swap);
  result.found = true;
  return result;
}
