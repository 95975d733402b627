#include "service/analysis/align_window.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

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

namespace {

// One pass of a running box mean over n values `step` apart, the box
// centred (one more value before the centre than after for an even box),
// edges repeated; `line` holds a copy of the values.
void BoxPass(uint8_t* values, size_t step, int n, int box, std::vector<int>& line) {
  line.resize(size_t(n));
  for (int i = 0; i < n; ++i) line[size_t(i)] = values[size_t(i) * step];
  const int before = box / 2, after = box - 1 - before;
  auto at = [&](int i) { return line[size_t(std::clamp(i, 0, n - 1))]; };
  int sum = 0;
  for (int i = -before; i <= after; ++i) sum += at(i);
  for (int i = 0; i < n; ++i) {
    values[size_t(i) * step] = uint8_t((sum + box / 2) / box);
    sum += at(i + after + 1) - at(i - before);
  }
}

}  // namespace

void smoothAlignStrip(uint8_t* strip, int stride, int width, int height, int box) {
  if (box < 2 || width <= 0 || height <= 0) return;
  std::vector<int> line;
  for (int pass = 0; pass < 3; ++pass) {
    for (int y = 0; y < height; ++y)
      BoxPass(strip + size_t(y) * size_t(stride), 1, width, box, line);
    for (int x = 0; x < width; ++x) BoxPass(strip + x, size_t(stride), height, box, line);
  }
}

double fineStructureLikeness(const uint8_t* strip, int stride, int width, int height, int moveX,
                             int moveY, int box) {
  const int overlapX = width - std::abs(moveX), overlapY = height - std::abs(moveY);
  if (overlapX < 16 || overlapY < 16) return 0.0;
  // At most 160 pixels a side about the centre of the part both cover:
  // a screen repeats, and this holds enough cells of any.
  constexpr int kMostSide = 160;
  const int w = std::min(overlapX, kMostSide), h = std::min(overlapY, kMostSide);
  const int ax = std::max(0, -moveX) + (overlapX - w) / 2;
  const int ay = std::max(0, -moveY) + (overlapY - h) / 2;
  auto fine = [&](int x0, int y0) {
    std::vector<double> out(size_t(w) * size_t(h));
    std::vector<uint8_t> smooth(out.size());
    for (int y = 0; y < h; ++y)
      std::memcpy(smooth.data() + size_t(y) * size_t(w),
                  strip + size_t(y0 + y) * size_t(stride) + size_t(x0), size_t(w));
    smoothAlignStrip(smooth.data(), w, w, h, box);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        out[size_t(y) * size_t(w) + size_t(x)] =
            double(strip[size_t(y0 + y) * size_t(stride) + size_t(x0 + x)]) -
            double(smooth[size_t(y) * size_t(w) + size_t(x)]);
    return out;
  };
  const std::vector<double> a = fine(ax, ay), b = fine(ax + moveX, ay + moveY);
  double ab = 0.0, aa = 0.0, bb = 0.0, sa = 0.0, sb = 0.0;
  for (size_t i = 0; i < a.size(); ++i) {
    sa += a[i];
    sb += b[i];
    ab += a[i] * b[i];
    aa += a[i] * a[i];
    bb += b[i] * b[i];
  }
  const double n = double(a.size());
  const double cov = ab - sa * sb / n, va = aa - sa * sa / n, vb = bb - sb * sb / n;
  if (!(va > 0.0) || !(vb > 0.0)) return 0.0;
  return cov / std::sqrt(va * vb);
}

std::optional<std::pair<int, int>> bestSmoothedMove(const uint8_t* main, const uint8_t* second,
                                                    int stride, int width, int height, int reach,
                                                    int box, double minLikeness) {
  if (reach < 2 || width < 2 * reach + 16 || height < 2 * reach + 16) return std::nullopt;
  auto smoothed = [&](const uint8_t* strip) {
    std::vector<uint8_t> out(size_t(width) * size_t(height));
    for (int y = 0; y < height; ++y)
      std::memcpy(out.data() + size_t(y) * size_t(width), strip + size_t(y) * size_t(stride),
                  size_t(width));
    smoothAlignStrip(out.data(), width, width, height, box);
    return out;
  };
  const std::vector<uint8_t> a = smoothed(main), b = smoothed(second);
  const int x0 = reach, y0 = reach, x1 = width - reach, y1 = height - reach;
  double sa = 0.0, saa = 0.0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const double v = a[size_t(y) * size_t(width) + size_t(x)];
      sa += v;
      saa += v * v;
    }
  const double n = double(x1 - x0) * double(y1 - y0);
  const double va = saa - sa * sa / n;
  if (!(va > 0.0)) return std::nullopt;
  auto likeness = [&](int mx, int my) {
    double sb = 0.0, sbb = 0.0, sab = 0.0;
    for (int y = y0; y < y1; ++y) {
      const uint8_t* ra = a.data() + size_t(y) * size_t(width);
      const uint8_t* rb = b.data() + size_t(y + my) * size_t(width) + mx;
      for (int x = x0; x < x1; ++x) {
        const double u = ra[x], v = rb[x];
        sb += v;
        sbb += v * v;
        sab += u * v;
      }
    }
    const double vb = sbb - sb * sb / n;
    return vb > 0.0 ? (sab - sa * sb / n) / std::sqrt(va * vb) : -2.0;
  };
  // The smoothed pictures change slowly: every second move first, then
  // the moves about the best of those.
  double best = -2.0;
  int bestX = 0, bestY = 0;
  auto consider = [&](int mx, int my) {
    if (std::abs(mx) > reach || std::abs(my) > reach) return;
    const double r = likeness(mx, my);
    if (r > best) {
      best = r;
      bestX = mx;
      bestY = my;
    }
  };
  for (int my = -reach; my <= reach; my += 2)
    for (int mx = -reach; mx <= reach; mx += 2) consider(mx, my);
  const int coarseX = bestX, coarseY = bestY;
  for (int my = coarseY - 1; my <= coarseY + 1; ++my)
    for (int mx = coarseX - 1; mx <= coarseX + 1; ++mx)
      if (mx != coarseX || my != coarseY) consider(mx, my);
  if (best < minLikeness || std::abs(bestX) >= reach - 1 || std::abs(bestY) >= reach - 1)
    return std::nullopt;
  return std::make_pair(bestX, bestY);
}
