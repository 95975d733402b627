// Polygon regions: scan conversion and band set operations.
#include "imagefiles/eps/region.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace {

using Spans = std::vector<PolygonRegion::Span>;

// Merges sorted, possibly touching spans into disjoint ones.
void MergeSpans(Spans& spans) {
  // Sorting by left edge lets one pass do the merge: each span either overlaps or touches the last
  // kept span (s.left <= back.right) and widens it, or starts a new one. For example [3,5), [0,3),
  // [7,8) becomes [0,5), [7,8).
  std::sort(
      spans.begin(), spans.end(),
      [](const PolygonRegion::Span& a, const PolygonRegion::Span& b) { return a.left < b.left; });
  Spans out;
  for (const auto& s : spans) {
    // Empty or inverted spans are dropped, so an input of only such spans leaves the list empty.
    if (s.right <= s.left) continue;
    if (!out.empty() && s.left <= out.back().right) {
      out.back().right = std::max(out.back().right, s.right);
    } else {
      out.push_back(s);
    }
  }
  spans.swap(out);
}

// Linear scan over half-open spans, so x == right is outside.
bool Inside(const Spans& spans, int32_t x) {
  for (const auto& s : spans) {
    if (x >= s.left && x < s.right) return true;
  }
  return false;
}

// Applies op to two disjoint sorted span lists.
Spans CombineSpans(const Spans& a, const Spans& b, int mode) {
  // Every endpoint of either list cuts the x axis into intervals on which membership in a and in b
  // is constant, so testing each interval's left end decides the whole interval. For example, AND
  // of a = [0,4) and b = [2,6) gives cuts 0, 2, 4, 6 and keeps only [2,4).
  std::vector<int32_t> xs;
  for (const auto& s : a) {
    xs.push_back(s.left);
    xs.push_back(s.right);
  }
  for (const auto& s : b) {
    xs.push_back(s.left);
    xs.push_back(s.right);
  }
  std::sort(xs.begin(), xs.end());
  xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
  Spans out;
  for (size_t i = 0; i + 1 < xs.size(); ++i) {
    bool ia = Inside(a, xs[i]);
    bool ib = Inside(b, xs[i]);
    bool in = false;
    switch (mode) {
      case kRgnAnd:
        in = ia && ib;
        break;
      case kRgnOr:
        in = ia || ib;
        break;
      case kRgnXor:
        in = ia != ib;
        break;
      case kRgnDiff:
        in = ia && !ib;
        break;
      // Combine handles kRgnCopy and rejects other out-of-range modes before calling here, so this
      // branch only keeps a.
      default:
        in = ia;
        break;
    }
    if (!in) continue;
    // An interval that starts where the last kept one ends extends it, so the output spans stay
    // disjoint and maximal.
    if (!out.empty() && out.back().right == xs[i]) {
      out.back().right = xs[i + 1];
    } else {
      out.push_back({xs[i], xs[i + 1]});
    }
  }
  return out;
}

// Null when y falls in a gap between bands or outside them all; callers treat that as an empty
// row.
const Spans* SpansAt(const std::vector<PolygonRegion::Band>& bands, int32_t y) {
  for (const auto& b : bands) {
    if (y >= b.top && y < b.bottom) return &b.spans;
  }
  return nullptr;
}

}  // namespace

PolygonRegion* PolygonRegion::CreateRect(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  auto* r = new (std::nothrow) PolygonRegion;
  if (!r) return nullptr;
  // Reversed corners are swapped; a zero width or height then adds no band, giving kNullRegion.
  if (left > right) std::swap(left, right);
  if (top > bottom) std::swap(top, bottom);
  if (left < right && top < bottom) r->bands_.push_back({top, bottom, {{left, right}}});
  return r;
}

PolygonRegion* PolygonRegion::CreatePolygon(const RegionPoint* points, int count, int fillMode) {
  if (!points || count < 2) return nullptr;
  int64_t minY = INT64_MAX, maxY = INT64_MIN;
  for (int i = 0; i < count; ++i) {
    // The check is done in 64 bits so std::abs of INT32_MIN cannot overflow.
    if (std::abs(static_cast<int64_t>(points[i].x)) > kMaxCoordinate ||
        std::abs(static_cast<int64_t>(points[i].y)) > kMaxCoordinate) {
      return nullptr;
    }
    minY = std::min<int64_t>(minY, points[i].y);
    maxY = std::max<int64_t>(maxY, points[i].y);
  }
  // This bounds the row loop below. With y from 0 to 262144 there are exactly kMaxRows rows and
  // the polygon is accepted; one more row fails.
  if (maxY - minY > kMaxRows) return nullptr;
  auto* r = new (std::nothrow) PolygonRegion;
  if (!r) return nullptr;
  try {
    struct Crossing {
      double x;
      int dir;
    };
    std::vector<Crossing> crossings;
    // Each row is sampled at its centre yc = y + 0.5. The loop stops before maxY because that
    // row's centre lies below every edge.
    for (int64_t y = minY; y < maxY; ++y) {
      double yc = static_cast<double>(y) + 0.5;
      crossings.clear();
      for (int i = 0; i < count; ++i) {
        const RegionPoint& p = points[i];
        const RegionPoint& q = points[(i + 1) % count];
        if (p.y == q.y) continue;
        double y0 = p.y, y1 = q.y;
        int dir = y1 > y0 ? 1 : -1;
        double lo = std::min(y0, y1), hi = std::max(y0, y1);
        if (yc < lo || yc >= hi) continue;
        // Linear interpolation gives the edge's x at the row centre; dir records whether the edge
        // runs down (+1) or up (-1) in y.
        double x = p.x + (yc - y0) * (static_cast<double>(q.x) - p.x) / (y1 - y0);
        crossings.push_back({x, dir});
      }
      std::sort(crossings.begin(), crossings.end(),
                [](const Crossing& a, const Crossing& b) { return a.x < b.x; });
      Spans spans;
      // Pixel x is inside a span [xa, xb) when x + 0.5 lies in it.
      auto addSpan = [&spans](double xa, double xb) {
        // ceil(x - 0.5) is the first pixel whose centre is at or right of x. For crossings at 1.2
        // and 3.7 this gives left = 1 and right = 4, so pixels 1 to 3 are in.
        int32_t left = static_cast<int32_t>(std::ceil(xa - 0.5));
        int32_t right = static_cast<int32_t>(std::ceil(xb - 0.5));
        if (right > left) spans.push_back({left, right});
      };
      // Under winding, a span opens when the running direction count leaves zero and closes when
      // it returns to zero. Otherwise crossings are paired first-second, third-fourth, and an
      // unpaired last crossing is ignored.
      if (fillMode == kFillWinding) {
        int winding = 0;
        double start = 0;
        for (const Crossing& c : crossings) {
          int before = winding;
          winding += c.dir;
          if (before == 0 && winding != 0) start = c.x;
          if (before != 0 && winding == 0) addSpan(start, c.x);
        }
      } else {
        for (size_t i = 0; i + 1 < crossings.size(); i += 2)
          addSpan(crossings[i].x, crossings[i + 1].x);
      }
      // Touching spans, such as [0,2) and [2,4), are joined so that rows compare equal below.
      MergeSpans(spans);
      // A row with no pixels adds no band, which leaves a gap in y.
      if (spans.empty()) continue;
      int32_t yy = static_cast<int32_t>(y);
      // A row whose spans equal those of the band ending just above it extends that band, so a
      // plain rectangle comes out as one band.
      if (!r->bands_.empty() && r->bands_.back().bottom == yy &&
          r->bands_.back().spans.size() == spans.size() &&
          std::equal(spans.begin(), spans.end(), r->bands_.back().spans.begin(),
                     [](const Span& a, const Span& b) {
                       return a.left == b.left && a.right == b.right;
                     })) {
        r->bands_.back().bottom = yy + 1;
      } else {
        r->bands_.push_back({yy, yy + 1, std::move(spans)});
      }
    }
  } catch (const std::bad_alloc&) {
    delete r;
    return nullptr;
  }
  return r;
}

int PolygonRegion::Combine(const PolygonRegion& a, const PolygonRegion* b, int mode) {
  // Modes are checked before anything is written, so this stays unchanged on error.
  if (mode < kRgnAnd || mode > kRgnCopy) return kRegionError;
  if (mode == kRgnCopy) {
    if (&a != this) bands_ = a.bands_;
    return Kind();
  }
  // Every mode other than copy needs a second operand.
  if (!b) return kRegionError;
  try {
    // This is the same cutting method as CombineSpans, applied in y. Band edges of both operands
    // split y into slices that each lie wholly in one band or gap of each operand, so a slice's
    // top row stands for the whole slice.
    std::vector<int32_t> ys;
    for (const auto& band : a.bands_) {
      ys.push_back(band.top);
      ys.push_back(band.bottom);
    }
    for (const auto& band : b->bands_) {
      ys.push_back(band.top);
      ys.push_back(band.bottom);
    }
    std::sort(ys.begin(), ys.end());
    ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
    std::vector<Band> out;
    // A gap in either operand acts as an empty span list.
    static const Spans kNone;
    for (size_t i = 0; i + 1 < ys.size(); ++i) {
      const Spans* sa = SpansAt(a.bands_, ys[i]);
      const Spans* sb = SpansAt(b->bands_, ys[i]);
      Spans s = CombineSpans(sa ? *sa : kNone, sb ? *sb : kNone, mode);
      if (s.empty()) continue;
      out.push_back({ys[i], ys[i + 1], std::move(s)});
    }
    // The result is built apart and swapped in only at the end, because this may be a or b and
    // must not change while they are read.
    bands_.swap(out);
    // Slicing can split a band of either operand into equal neighbours; this rejoins them.
    Normalise();
  } catch (const std::bad_alloc&) {
    return kRegionError;
  }
  return Kind();
}

void PolygonRegion::Normalise() {
  std::vector<Band> out;
  for (auto& band : bands_) {
    // Bands merge only when they touch in y and have identical span lists.
    if (!out.empty() && out.back().bottom == band.top &&
        out.back().spans.size() == band.spans.size() &&
        std::equal(
            band.spans.begin(), band.spans.end(), out.back().spans.begin(),
            [](const Span& x, const Span& y) { return x.left == y.left && x.right == y.right; })) {
      out.back().bottom = band.bottom;
    } else {
      out.push_back(std::move(band));
    }
  }
  bands_.swap(out);
}

int PolygonRegion::Kind() const {
  if (bands_.empty()) return kNullRegion;
  // Simple means the region is exactly one rectangle.
  if (bands_.size() == 1 && bands_[0].spans.size() == 1) return kSimpleRegion;
  return kComplexRegion;
}

bool PolygonRegion::Contains(int32_t x, int32_t y) const {
  const Spans* s = SpansAt(bands_, y);
  return s && Inside(*s, x);
}

int64_t PolygonRegion::Area() const {
  int64_t area = 0;
  for (const auto& band : bands_) {
    for (const auto& s : band.spans) {
      // The 64-bit product keeps widths up to 2^28 times heights up to kMaxRows from overflowing.
      area += static_cast<int64_t>(band.bottom - band.top) * (s.right - s.left);
    }
  }
  return area;
}

PolygonRegion* CreateRectRgn(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  return PolygonRegion::CreateRect(left, top, right, bottom);
}

PolygonRegion* CreatePolygonRgn(const RegionPoint* points, int count, int fillMode) {
  return PolygonRegion::CreatePolygon(points, count, fillMode);
}

int CombineRgn(PolygonRegion* dst, const PolygonRegion* a, const PolygonRegion* b, int mode) {
  if (!dst || !a) return kRegionError;
  return dst->Combine(*a, b, mode);
}

void deleteRegion(PolygonRegion* region) { delete region; }
