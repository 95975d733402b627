/*
 * Measures a channel's screen angle and ruling from one 512-pixel-square window at the centre of
 * an area. chooseScreenZoom picks how far the file is averaged down, and screenWindow places the
 * window in pixels at that zoom. measureScreen configures the reader and runs EstimateWindow. When
 * that fails and the area is smaller than the window, it retries with the area itself as the
 * repeat region. A zoomed read within a region goes through readZoomedInRegion, which reads at
 * zoom 1, averages down, and restores the reader's zoom.
 */
#include "service/analysis/screen_measure.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "foundation/errors.h"
#include "foundation/log_file.h"
#include "imagecache/render/zoom_average.h"
#include "imagecache/screen/screen_estimate.h"

int chooseScreenZoom(double resX, double xmpRuling) {
  int zoom = 1;
  if (resX > 80.0) {
    while (zoom < 8) {
      // Stops before doubling when resX*3/25.4 falls below zoom*xmpRuling, and after doubling once
      // zoom*80 no longer stays below resX; e.g. resX 200 gives 2 with ruling 15 and 4 with ruling
      // 0.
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
  // Only angles above 90 are stepped down, so 90 stays 90; e.g. 100 gives 10 and -30 gives 60,
  // which becomes 30 when swapped.
  return swap ? 90.0 - angle : angle;
}

Rectangle screenWindow(const Rectangle& rect, int zoom) {
  // The centre is in zoomed pixels, and the sum is taken in 64 bits so large coordinates cannot
  // overflow; e.g. x 0..2000 at zoom 2 gives centre 500 and window 244..756.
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
  // Each output pixel takes one byte, so the window's width must fit in one line of out.
  if (window.Empty() || int64_t{window.x1} - window.x0 > bytesPerLine)
    throw ERROR_STRING("Line of %d bytes is too short for %" PRId64 " pixels", bytesPerLine,
                       int64_t{window.x1} - window.x0);
  // Reading at zoom 1 yields the full-resolution pixels that ReadAveragedDown averages; Restore
  // sets the zoom back on every exit, exceptions included.
  source.Configure(1, true, true, nullptr);
  struct Restore {
    AreaReader& source;
    int zoom;
    ~Restore() { source.Configure(zoom, true, true, nullptr); }
  } restore{source, zoom};
  ReadAveragedDown(
      window, zoom, zoom, shiftX, shiftY,
      [&](const Rectangle& band, std::vector<uint8_t>& lines, size_t& lineBytes) {
        RasterLayout layout;
        // A negative line length from AreaLayout counts as 0, and the band's buffer is sized to
        // match before the read.
        lineBytes = size_t(std::max(0, source.AreaLayout(layout, &band)));
        lines.resize(lineBytes * size_t(std::max(0, band.y1 - band.y0)));
        source.ReadAreaInRegion(band, region.x0, region.y0, region.x1, region.y1, lines.data());
        return true;
      },
      out, size_t(bytesPerLine));
}

namespace {

bool EstimateWindow(AreaReader& source, const RegionMm* region, const Rectangle& window, int zoom,
                    double resX, ScreenResult& result) {
  RasterLayout layout;
  int bytesPerLine = source.AreaLayout(layout, &window);
  // At zoom 1 the window is read at one bit per pixel, 64 bytes per line; zoomed reads are 8-bit
  // averages, 512 bytes per line.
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
  // Also rejects a NaN period.
  if (!(period > 0.0)) return false;
  // The period is in zoomed pixels, so the ruling is resX divided by period times zoom: resX 100,
  // period 10 and zoom 2 give 5 lines per mm.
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
    // The retry runs only when the area is narrower or shorter than the window in full-resolution
    // pixels, which is 512 times the zoom.
    if (int64_t{rect.x1} - rect.x0 < side || int64_t{rect.y1} - rect.y0 < side) {
      LogPrintf(log, "getImageInfo: Screen estimate again with the area repeated");
      ok = EstimateWindow(source, &areaRegion, window, zoom, resX, result);
    }
  }
  // On failure the default result is returned: not found, with ruling -1.
  if (!ok) return ScreenResult{};
  result.angle = reportedScreenAngle(result.angle, swap);
  result.found = true;
  return result;
}
