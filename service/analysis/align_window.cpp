/*
 * Turns an alignment window in millimetres into the area and then the whole pixels the strips
 * read, and finds how far the second strip is moved against the main one. alignReadArea and
 * alignReadPixels each work one axis at a time through ReadSpan and PixelSpan. smoothAlignStrip,
 * made of BoxPass passes, supplies the smoothed pictures that both fineStructureLikeness and
 * SmoothedPair correlate. bestSmoothedMove searches coarsely and then finely, while
 * bestSmoothedMoveNear checks a neighbourhood of a move already found. No state is shared between
 * calls.
 */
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
  // Example with box [0, 100) and window [90, 130): the centre is 110, so copy = 1 and the span
  // becomes [-10, 30). It meets b0, so it is moved to [0, 40). A period that is not above 0 or not
  // finite leaves the span where it is.
  if (box != nullptr) {
    const double b0 = box[0], b1 = box[1], period = b1 - b0;
    if (period > 0.0 && std::isfinite(period)) {
      const double length = to - from;
      // The copy is chosen by the centre, so a span moved by whole periods sticks out of the box
      // by less than half its length when it is shorter than a period.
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
  // The content cut comes after the move, because content is given in the box's own copy.
  if (content != nullptr) {
    from = std::max(from, content[0]);
    to = std::min(to, content[1]);
  }
  // A NaN bound fails this test, so it counts as empty.
  return to > from;
}

// Pixels [first, last) wholly inside [from, to) at res, at most side.
bool PixelSpan(double from, double to, double res, int side, int32_t& first, int32_t& last) {
  constexpr double kEdge = 1e-6;
  constexpr double kLimit = 1e9;
  // The clamp keeps the later int32 casts in range. Example: from 0.05 at 10 dots gives ceil(0.5)
  // = 1, and to 1.0 gives floor(10 + 1e-6) = 10, so the pixels are [1, 10).
  const double a = std::ceil(std::clamp(from * res, -kLimit, kLimit) - kEdge);
  const double b = std::floor(std::clamp(to * res, -kLimit, kLimit) + kEdge);
  if (!(b > a)) return false;
  double start = a, end = b;
  // Example: a = 0, b = 600 and side 512 give start = floor(88 / 2) = 44, so the pixels are [44,
  // 556).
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
  // These arrays are filled even without a box or content, but ReadSpan only gets a pointer to
  // them when one was given.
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

// When either axis has no whole pixel, the result is the default Rectangle rather than a
// half-filled one.
Rectangle alignReadPixels(const RegionMm& area, const double resolution[2], int side) {
  Rectangle pixels{};
  if (!PixelSpan(area.x0, area.x1, resolution[0], side, pixels.x0, pixels.x1) ||
      !PixelSpan(area.y0, area.y1, resolution[1], side, pixels.y0, pixels.y1))
    return Rectangle{};
  return pixels;
}

// Nothing is clamped, so disjoint inputs give x1 <= x0 or y1 <= y0.
RegionMm intersectRegions(const RegionMm& a, const RegionMm& b) {
  return RegionMm{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1),
                  std::min(a.y1, b.y1)};
}

namespace {

// One pass of a running box mean over n values `step` apart, the box
// centred (one more value before the centre than after for an even box),
// edges repeated; `line` holds a copy of the values.
void BoxPass(uint8_t* values, size_t step, int n, int box, std::vector<int>& line) {
  // The values are copied first, since writes in place would otherwise feed the sums of later
  // outputs.
  line.resize(size_t(n));
  for (int i = 0; i < n; ++i) line[size_t(i)] = values[size_t(i) * step];
  // Example for box 4: before is 2 and after is 1, so output i averages inputs i-2 to i+1, rounded
  // by (sum + 2) / 4.
  const int before = box / 2, after = box - 1 - before;
  auto at = [&](int i) { return line[size_t(std::clamp(i, 0, n - 1))]; };
  int sum = 0;
  for (int i = -before; i <= after; ++i) sum += at(i);
  for (int i = 0; i < n; ++i) {
    values[size_t(i) * step] = uint8_t((sum + box / 2) / box);
    // The window sum slides by one value: the next value enters and the oldest leaves.
    sum += at(i + after + 1) - at(i - before);
  }
}

}  // namespace

// Each pass smooths every row and then every column.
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
  // Example for width 512 and moveX 10: overlapX is 502 and w is 160. Then ax = 171 and the moved
  // copy starts at 181, ending at 341, inside the strip.
  const int overlapX = width - std::abs(moveX), overlapY = height - std::abs(moveY);
  if (overlapX < 16 || overlapY < 16) return 0.0;
  // At most 160 pixels a side about the centre of the part both cover:
  // a screen repeats, and this holds enough cells of any.
  constexpr int kMostSide = 160;
  const int w = std::min(overlapX, kMostSide), h = std::min(overlapY, kMostSide);
  const int ax = std::max(0, -moveX) + (overlapX - w) / 2;
  const int ay = std::max(0, -moveY) + (overlapY - h) / 2;
  // Only the window is smoothed, as a copy, so pixels beyond it never enter the smoothed values.
  // The result is each pixel less its smoothed value.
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
  // This is the Pearson coefficient from running sums. A residual with no variance gives 0 instead
  // of a division by zero.
  const double cov = ab - sa * sb / n, va = aa - sa * sa / n, vb = bb - sb * sb / n;
  if (!(va > 0.0) || !(vb > 0.0)) return 0.0;
  return cov / std::sqrt(va * vb);
}

namespace {

// The two strips smoothed, and the correlation coefficient of the main's
// inner part (at least `reach` from its edges) with the second moved by a
// move within reach.
class SmoothedPair {
 public:
  // The inner region is at least 16 pixels a side, thanks to the callers' size check, so m_N is
  // positive. Rows at y + my and columns at x + mx stay inside the strip for any move within
  // reach.
  SmoothedPair(const uint8_t* main, const uint8_t* second, int stride, int width, int height,
               int reach, int box)
      : m_Width(width),
        m_X0(reach),
        m_Y0(reach),
        m_X1(width - reach),
        m_Y1(height - reach),
        m_Main(Smoothed(main, stride, width, height, box)),
        m_Second(Smoothed(second, stride, width, height, box)) {
    // The main's sums do not depend on the move, so they are taken once here rather than in each
    // Likeness call.
    double sa = 0.0, saa = 0.0;
    for (int y = m_Y0; y < m_Y1; ++y)
      for (int x = m_X0; x < m_X1; ++x) {
        const double v = m_Main[size_t(y) * size_t(width) + size_t(x)];
        sa += v;
        saa += v * v;
      }
    m_N = double(m_X1 - m_X0) * double(m_Y1 - m_Y0);
    m_SumMain = sa;
    m_VarMain = saa - sa * sa / m_N;
  }

  bool Flat() const { return !(m_VarMain > 0.0); }

  double Likeness(int mx, int my) const {
    double sb = 0.0, sbb = 0.0, sab = 0.0;
    for (int y = m_Y0; y < m_Y1; ++y) {
      const uint8_t* ra = m_Main.data() + size_t(y) * size_t(m_Width);
      const uint8_t* rb = m_Second.data() + size_t(y + my) * size_t(m_Width) + mx;
      for (int x = m_X0; x < m_X1; ++x) {
        const double u = ra[x], v = rb[x];
        sb += v;
        sbb += v * v;
        sab += u * v;
      }
    }
    const double vb = sbb - sb * sb / m_N;
    // A flat moved second gives -2, below any coefficient, so it never becomes the best.
    return vb > 0.0 ? (sab - m_SumMain * sb / m_N) / std::sqrt(m_VarMain * vb) : -2.0;
  }

 private:
  static std::vector<uint8_t> Smoothed(const uint8_t* strip, int stride, int width, int height,
                                       int box) {
    std::vector<uint8_t> out(size_t(width) * size_t(height));
    for (int y = 0; y < height; ++y)
      std::memcpy(out.data() + size_t(y) * size_t(width), strip + size_t(y) * size_t(stride),
                  size_t(width));
    smoothAlignStrip(out.data(), width, width, height, box);
    return out;
  }

  int m_Width, m_X0, m_Y0, m_X1, m_Y1;
  std::vector<uint8_t> m_Main, m_Second;
  double m_N = 0.0, m_SumMain = 0.0, m_VarMain = 0.0;
};

// The best of the moves `consider` is given, and its likeness.
struct BestMove {
  // The strict comparison keeps the first of equal likenesses in scan order.
  double likeness = -2.0;
  int x = 0, y = 0;
  void Consider(const SmoothedPair& pair, int mx, int my) {
    const double r = pair.Likeness(mx, my);
    if (r > likeness) {
      likeness = r;
      x = mx;
      y = my;
    }
  }
};

}  // namespace

std::optional<std::pair<int, int>> bestSmoothedMove(const uint8_t* main, const uint8_t* second,
                                                    int stride, int width, int height, int reach,
                                                    int box, double minLikeness) {
  if (reach < 2 || width < 2 * reach + 16 || height < 2 * reach + 16) return std::nullopt;
  const SmoothedPair pair(main, second, stride, width, height, reach, box);
  if (pair.Flat()) return std::nullopt;
  // The smoothed pictures change slowly: every second move first, then
  // the moves about the best of those.
  BestMove best;
  // Example for reach 5: the coarse pass tries -5, -3, ..., 5 on each axis. The fine pass then
  // tries the up to 8 neighbours of the coarse best.
  for (int my = -reach; my <= reach; my += 2)
    for (int mx = -reach; mx <= reach; mx += 2) best.Consider(pair, mx, my);
  const int coarseX = best.x, coarseY = best.y;
  for (int my = std::max(-reach, coarseY - 1); my <= std::min(reach, coarseY + 1); ++my)
    for (int mx = std::max(-reach, coarseX - 1); mx <= std::min(reach, coarseX + 1); ++mx)
      if (mx != coarseX || my != coarseY) best.Consider(pair, mx, my);
  // A best within one pixel of the reach, such as 7 or 8 for reach 8, gives none: the true peak
  // may lie outside the searched moves.
  if (best.likeness < minLikeness || std::abs(best.x) >= reach - 1 || std::abs(best.y) >= reach - 1)
    return std::nullopt;
  return std::make_pair(best.x, best.y);
}

std::optional<std::pair<int, int>> bestSmoothedMoveNear(const uint8_t* main, const uint8_t* second,
                                                        int stride, int width, int height,
                                                        int reach, int box,
                                                        std::pair<int, int> around, int within) {
  if (reach < 2 || width < 2 * reach + 16 || height < 2 * reach + 16) return std::nullopt;
  const SmoothedPair pair(main, second, stride, width, height, reach, box);
  if (pair.Flat()) return std::nullopt;
  // The search is one pixel wider than within and is clamped to the reach. Example: around (3, 0)
  // with within 1 searches x from 1 to 5, and a best at 5 gives none.
  const int spanX0 = std::max(-reach, around.first - within - 1);
  const int spanX1 = std::min(reach, around.first + within + 1);
  const int spanY0 = std::max(-reach, around.second - within - 1);
  const int spanY1 = std::min(reach, around.second + within + 1);
  BestMove best;
  for (int my = spanY0; my <= spanY1; ++my)
    for (int mx = spanX0; mx <= spanX1; ++mx) best.Consider(pair, mx, my);
  if (std::abs(best.x - around.first) > within || std::abs(best.y - around.second) > within)
    return std::nullopt;
  return std::make_pair(best.x, best.y);
}
