#include "service/analysis/align_window.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

// One axis of alignReadArea: [from, to) moved into the box [b0, b1) and
// cut to it, then to [c0, c1) when `content`. False when empty.
bool ReadSpan(double& from, double& to, const double* box, const double* content) {
  if (box != nullptr) {
    const double b0 = box[0], b1 = box[1], period = b1 - b0;
    if (period > 0.0 && std::isfinite(period)) {
      const double length = to - from;
      const double copy = std::floor(((from + to) / 2.0 - b0) / period);
      from -= copy * period;
      to -= copy * period;
      if (length >= period) {
        from = b0;
        to = b1;
      } else if (from < b0) {
        to = b0 + length;
        from = b0;
      } else if (to > b1) {
        from = b1 - length;
        to = b1;
      }
    }
  }
  if (content != nullptr) {
    from = std::max(from, content[0]);
    to = std::min(to, content[1]);
  }
  return to > from;
}

// Pixels [first, last) wholly inside [from, to) at res, at most side.
bool PixelSpan(double from, double to, double res, int side, int32_t& first, int32_t& last) {
  constexpr double kEdge = 1e-6;
  constexpr double kLimit = 1e9;
  const double a = std::ceil(std::clamp(from * res, -kLimit, kLimit) - kEdge);
  const double b = std::floor(std::clamp(to * res, -kLimit, kLimit) + kEdge);
  if (!(b > a)) return false;
  double start = a, end = b;
  if (end - start > side) {
    start = std::floor((a + b - side) / 2.0);
    end = start + side;
  }
  first = static_cast<int32_t>(start);
  last = static_cast<int32_t>(end);
  return true;
}

}  // namespace

std::optional<RegionMm> alignReadArea(const RegionMm& window, const RegionMm* box,
                                      const RegionMm* content) {
  RegionMm area = window;
  const double boxX[2] = {box ? box->x0 : 0.0, box ? box->x1 : 0.0};
  const double boxY[2] = {box ? box->y0 : 0.0, box ? box->y1 : 0.0};
  const double contentX[2] = {content ? content->x0 : 0.0, content ? content->x1 : 0.0};
  const double contentY[2] = {content ? content->y0 : 0.0, content ? content->y1 : 0.0};
  if (!ReadSpan(area.x0, area.x1, box ? boxX : nullptr, content ? contentX : nullptr))
    return std::nullopt;
  if (!ReadSpan(area.y0, area.y1, box ? boxY : nullptr, content ? contentY : nullptr))
    return std::nullopt;
  return area;
}

Rectangle alignReadPixels(const RegionMm& area, const double resolution[2], int side) {
  Rectangle pixels{};
  if (!PixelSpan(area.x0, area.x1, resolution[0], side, pixels.x0, pixels.x1) ||
      !PixelSpan(area.y0, area.y1, resolution[1], side, pixels.y0, pixels.y1))
    return Rectangle{};
  return pixels;
}

RegionMm intersectRegions(const RegionMm& a, const RegionMm& b) {
  return RegionMm{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1),
                  std::min(a.y1, b.y1)};
}
