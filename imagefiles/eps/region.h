// Polygon regions: sets of whole pixels built from polygons and rectangles
// and combined with AND, OR, XOR and DIFF, with the result codes of the
// clipping-path code that uses them (null, simple, complex, error).
//
// A region is a list of horizontal bands (top inclusive, bottom exclusive),
// each a sorted list of disjoint x intervals (left inclusive, right
// exclusive); touching bands with equal intervals are merged. A pixel (x, y)
// belongs to a polygon when its centre (x + 0.5, y + 0.5) lies inside under
// the fill rule, so right and bottom edges are excluded. Regions are plain
// values used by one thread at a time.
#pragma once

#include <cstdint>
#include <vector>

// Result codes of the region operations.
enum RegionResult { kRegionError = 0, kNullRegion = 1, kSimpleRegion = 2, kComplexRegion = 3 };
// Combination modes.
enum RegionCombine { kRgnAnd = 1, kRgnOr = 2, kRgnXor = 3, kRgnDiff = 4, kRgnCopy = 5 };
// Polygon fill rules: even-odd (alternate) and non-zero winding.
enum RegionFill { kFillAlternate = 1, kFillWinding = 2 };

struct RegionPoint {
  int32_t x;
  int32_t y;
};

class PolygonRegion {
 public:
  struct Span {
    int32_t left, right;
  };
  struct Band {
    int32_t top, bottom;
    std::vector<Span> spans;
  };

  // Coordinates are limited to +-2^27 (as on the system these regions model)
  // and a polygon to kMaxRows rows, so a hostile path cannot exhaust memory.
  static constexpr int32_t kMaxCoordinate = 1 << 27;
  static constexpr int32_t kMaxRows = 1 << 18;

  PolygonRegion() = default;
  // An empty rectangle gives an empty region.
  static PolygonRegion* CreateRect(int32_t left, int32_t top, int32_t right, int32_t bottom);
  // Null when count is below 2, a point lies outside the coordinate range,
  // the polygon spans more than kMaxRows rows or memory is exhausted.
  static PolygonRegion* CreatePolygon(const RegionPoint* points, int count, int fillMode);

  // this = a op b (this may be a or b). Returns the kind of the result, or
  // kRegionError (this unchanged) for an unknown mode.
  int Combine(const PolygonRegion& a, const PolygonRegion* b, int mode);

  int Kind() const;  // kNullRegion, kSimpleRegion or kComplexRegion
  bool Contains(int32_t x, int32_t y) const;
  int64_t Area() const;  // pixels
  const std::vector<Band>& Bands() const { return bands_; }

 private:
  void Normalise();
  std::vector<Band> bands_;
};

// The handle-style calls of the path code.
PolygonRegion* CreateRectRgn(int32_t left, int32_t top, int32_t right, int32_t bottom);
PolygonRegion* CreatePolygonRgn(const RegionPoint* points, int count, int fillMode);
int CombineRgn(PolygonRegion* dst, const PolygonRegion* a, const PolygonRegion* b, int mode);
// Frees a region; null is ignored.
void deleteRegion(PolygonRegion* region);
