// Polygon regions, knot lists, Photoshop path resources and KHS shapes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "imagefiles/eps/eps_resources.h"
#include "imagefiles/eps/region.h"
#include "imagefiles/eps/tests/eps_test_util.h"

using namespace epstest;

namespace {

// A 10×10 square has area 100 and is a simple region. Contains counts the left edge as inside, so
// (0,0) is inside.
TEST(PolygonRegion, FillRulesAndCombinations) {
  RegionPoint square[] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  PolygonRegion* a = CreatePolygonRgn(square, 4, kFillAlternate);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->Area(), 100);
  EXPECT_EQ(a->Kind(), kSimpleRegion);
  EXPECT_TRUE(a->Contains(0, 0));
  EXPECT_FALSE(a->Contains(10, 5));  // right edge excluded
  // A pentagram: its centre is outside under even-odd, inside under winding.
  RegionPoint star[] = {{50, 0}, {79, 90}, {2, 35}, {98, 35}, {21, 90}};
  // Both regions use the same five points and differ only in fill rule. The star's crossing edges
  // make the region complex even under even-odd.
  PolygonRegion* even = CreatePolygonRgn(star, 5, kFillAlternate);
  PolygonRegion* wind = CreatePolygonRgn(star, 5, kFillWinding);
  EXPECT_FALSE(even->Contains(50, 50));
  EXPECT_TRUE(wind->Contains(50, 50));
  EXPECT_EQ(even->Kind(), kComplexRegion);
  RegionPoint far[] = {{20, 20}, {30, 20}, {30, 30}};
  PolygonRegion* b = CreatePolygonRgn(far, 3, kFillAlternate);
  PolygonRegion scratch;
  // b lies wholly outside a, so their intersection is empty (kNullRegion). Their union is two
  // separate pieces, which makes it complex. scratch receives each result in turn.
  EXPECT_EQ(CombineRgn(&scratch, a, b, kRgnAnd), kNullRegion);
  EXPECT_EQ(CombineRgn(&scratch, a, b, kRgnOr), kComplexRegion);
  RegionPoint inner[] = {{3, 3}, {7, 3}, {7, 7}, {3, 7}};
  PolygonRegion* hole = CreatePolygonRgn(inner, 4, kFillAlternate);
  // Cutting the inner square (3..7, far edges excluded, so 4×4) out of the 10×10 one leaves 100 −
  // 16 = 84 in a ring, hence complex. Intersecting the two leaves the inner square alone, a simple
  // region.
  EXPECT_EQ(CombineRgn(&scratch, a, hole, kRgnDiff), kComplexRegion);
  EXPECT_EQ(scratch.Area(), 84);
  EXPECT_EQ(CombineRgn(&scratch, a, hole, kRgnAnd), kSimpleRegion);
  // An operation code that is none of the kRgn values makes CombineRgn return kRegionError.
  EXPECT_EQ(CombineRgn(&scratch, a, hole, 9), kRegionError);
  // Coordinates beyond the range or a huge height are refused.
  RegionPoint huge[] = {{0, 0}, {1, 0}, {1, 1 << 29}};
  EXPECT_EQ(CreatePolygonRgn(huge, 3, kFillAlternate), nullptr);
  // Regions from CreatePolygonRgn are released with deleteRegion. scratch lives on the stack and
  // is not released.
  for (PolygonRegion* r : {a, even, wind, b, hole}) deleteRegion(r);
}

// One knot with its anchor and both control points at (v, h), so knots built from the same pair
// are removed as duplicates below.
Knot K(float v, float h) { return Knot{1, {v, h}, {v, h}, {v, h}}; }

// The path the resources' file is shown by, named by the lines about their data.
constexpr const char* kPlate = "/plates/clip.eps";

TEST(KnotList, DuplicatesReversalAndTurning) {
  // The list starts with room for one knot, and the five successful adds show that knotListAdd
  // grows it.
  KnotList* list = newKnotList(1, 0);
  for (auto p : std::vector<std::pair<float, float>>{{0, 0}, {0, 1}, {0, 1}, {1, 1}, {0, 0}}) {
    ASSERT_TRUE(knotListAdd(list, K(p.first, p.second)));
  }
  // From (0,0),(0,1),(0,1),(1,1),(0,0), the repeated (0,1) goes, and so does the closing (0,0)
  // that equals the first knot. That is two removed, leaving (0,0),(0,1),(1,1).
  EXPECT_EQ(knotListRemoveDuplicates(list), 2);
  ASSERT_EQ(list->count, 3);
  EXPECT_EQ(list->knots[2].anchor.vertical, 1);
  // Position 5 lies past the three remaining knots, so the insert is refused.
  EXPECT_FALSE(knotListInsert(list, 5, K(9, 9)));
  // Square one way and the other: opposite turning sums of 2 pi.
  KnotList* ccw = newKnotList(4, 0);
  for (auto p : std::vector<std::pair<float, float>>{{0, 0}, {0, 1}, {1, 1}, {1, 0}})
    knotListAdd(ccw, K(p.first, p.second));
  // Only the magnitude is checked, because the sign for this corner order is left to
  // knotListTurningSum.
  double t = knotListTurningSum(ccw);
  EXPECT_NEAR(std::fabs(t), 2 * M_PI, 1e-6);
  // Marking knot 0's before point shows where it ends up: reversing moves it to index 3, swaps its
  // before and after points, and negates the turning sum.
  ccw->knots[0].before = {5, 5};
  knotListReverse(ccw);
  EXPECT_NEAR(knotListTurningSum(ccw), -t, 1e-6);
  EXPECT_EQ(ccw->knots[3].after.vertical, 5);  // control points exchanged
  freeKnotList(list);
  freeKnotList(ccw);
}

// Photoshop resource blocks.
void Be16(std::string& s, int v) {
  // Big-endian, high byte first: 1005 (0x03ED) gives 0x03 then 0xED.
  s += static_cast<char>((v >> 8) & 0xFF);
  s += static_cast<char>(v & 0xFF);
}
void Be32(std::string& s, uint32_t v) {
  Be16(s, static_cast<int>(v >> 16));
  Be16(s, static_cast<int>(v & 0xFFFF));
}
// One resource block: "8BIM", the 16-bit ID, the name as a length-prefixed string padded to an
// even total, a 32-bit data size, then the data padded to even. For example, an empty name and 26
// data bytes give 4+2+1+1+4+26 = 38 bytes.
std::string Block(int id, const std::string& name, const std::string& data) {
  std::string s = "8BIM";
  Be16(s, id);
  s += static_cast<char>(name.size());
  s += name;
  if ((name.size() + 1) % 2) s += '\0';
  Be32(s, static_cast<uint32_t>(data.size()));
  s += data;
  if (data.size() % 2) s += '\0';
  return s;
}
// Every record is 26 bytes: the selector, then either a 16-bit length and 22 zero bytes, or six
// coordinates in signed fixed point with 24 fraction bits (0.5 becomes 8388608).
std::string Record(int selector, int length, std::vector<double> points = {}) {
  std::string s;
  Be16(s, selector);
  if (points.empty()) {
    Be16(s, length);
    s += std::string(22, '\0');
  } else {
    for (double p : points) Be32(s, static_cast<uint32_t>(static_cast<int32_t>(p * 16777216.0)));
  }
  return s;
}
std::string Knots(int n, bool ccw) {
  static const double kSquare[4][2] = {{0.1, 0.1}, {0.1, 0.5}, {0.5, 0.5}, {0.5, 0.1}};
  std::string s;
  for (int i = 0; i < n; ++i) {
    // For i = 0..3 the corners are 0,1,2,3 when ccw is true and 0,3,2,1 otherwise, which is the
    // same square from the same start in the opposite order. n beyond 4 wraps around.
    int k = ccw ? i % 4 : (4 - i % 4) % 4;
    double v = kSquare[k][0], h = kSquare[k][1];
    s += Record(1, 0, {v, h, v, h, v, h});
  }
  return s;
}

TEST(PSResource, PathsClippingNameAndOrder) {
  WorkDir();
  // The 2999 block holds a length-prefixed string, and the test expects it to become the
  // collection's name.
  std::string clip;
  clip += static_cast<char>(4);
  clip += "Clip";
  // Path 1 is a selector-6 record, then two closed subpaths (selector 0, length 4) whose corners
  // run in opposite orders. Path 2 is one open subpath of three knots (selector 3).
  std::string path1 = Record(6, 0) + Record(0, 4) + Knots(4, true) + Record(0, 4) + Knots(4, false);
  std::string data = Block(1005, "", "resolution") + Block(2999, "", clip) +
                     Block(2000, "Path 1", path1) +
                     Block(2001, "Path 2", Record(3, 3) + Knots(3, true));
  PathCollection* paths = nullptr;
  ClearLogs();
  // PSResource returns 1 and fills paths on success. On failure the logged error text is printed
  // with the assertion.
  ASSERT_EQ(PSResource(reinterpret_cast<const uint8_t*>(data.data()), static_cast<int>(data.size()),
                       1, &paths, kPlate),
            1)
      << ErrorText();
  EXPECT_STREQ(paths->name, "Clip");
  ASSERT_NE(paths->paths, nullptr);
  EXPECT_STREQ(paths->paths->name, "Path 1");
  EXPECT_EQ(paths->paths->next->id, 2001);
  // After a resolution resource, subpaths are put first: the clockwise one.
  PathRecord* first = paths->paths->records;
  ASSERT_EQ(first->kind, kPathClosedSubpath);
  EXPECT_EQ(first->knots->count, 4);
  // orientation is 2 when the turning sum is positive and 1 otherwise. The second subpath, whose
  // corners run the other way, still ends up with the first one's value.
  EXPECT_EQ(first->knots->orientation, knotListTurningSum(first->knots) > 0 ? 2 : 1);
  EXPECT_EQ(first->next->knots->orientation, first->knots->orientation);
  EXPECT_EQ(paths->paths->next->records->kind, kPathOpenSubpath);
  // Each parsed resource ID is written to the debug log, which WorkDir routes into DebugText.
  EXPECT_NE(DebugText().find("PSResource: resource ID:   2000"), std::string::npos);
  freePathCollection(paths);
}

TEST(PSResource, MalformedResourcesFail) {
  WorkDir();
  // Each case must return 0, leave paths null and log exactly one line: its message, " in " and
  // the plate path.
  struct Case {
    std::string data;
    const char* message;
  } cases[] = {
      {Block(2000, "", Record(0, 4) + Knots(5, true)), "PSResource: failed to add Knot element"},
      {Block(2000, "", Knots(1, true)), "PSResource: failed to add Knot element"},
      {Block(2000, "", Record(0, 1) + Knots(1, true)) +
           Block(2000, "", Record(0, 1) + Knots(1, true)),
       "PSResource: duplicate ID 2000"},
      {Block(2000, "", Record(9, 0)), "PSResource: unknown path selector: 9"},
      {Block(2000, "", Record(0, 1)).substr(0, 20),
       "PSResource: unexpected resource size (26 bytes)"},
      {Block(2000, "", Record(0, 1)).substr(0, 8),
       "PSResource: unexpected resource size (8 bytes)"},
  };
  // The cases are: five knots after a length of 4, a knot with no length record before it, two
  // adjacent 2000 blocks, selector 9, and the 38-byte block cut to 20 and to 8 bytes. With the
  // 12-byte header whole, the message gives the declared size 26; with the header cut, it gives
  // the 8 bytes present.
  for (const Case& c : cases) {
    ClearLogs();
    PathCollection* paths = nullptr;
    EXPECT_EQ(PSResource(reinterpret_cast<const uint8_t*>(c.data.data()),
                         static_cast<int>(c.data.size()), 0, &paths, kPlate),
              0);
    EXPECT_EQ(paths, nullptr);
    EXPECT_EQ(ErrorText(), std::string(c.message) + " in " + kPlate + "\n");
  }
  // Here the ID 2000 is used twice with 2001 between the two uses, and the call is expected to
  // return 1.
  std::string same = Block(2000, "", Record(0, 1) + Knots(1, true)) +
                     Block(2001, "", Record(0, 1) + Knots(1, true)) +
                     Block(2000, "", Record(0, 1) + Knots(1, true));
  PathCollection* paths = nullptr;
  EXPECT_EQ(PSResource(reinterpret_cast<const uint8_t*>(same.data()), static_cast<int>(same.size()),
                       0, &paths, kPlate),
            1);
  freePathCollection(paths);
}

// KHS shapes, little-endian.
void Le32(std::string& s, uint32_t v) {
  // Little-endian: lowest byte first.
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}
// The float's bit pattern, copied with memcpy, is written as a little-endian 32-bit value.
void LeF(std::string& s, float f) {
  uint32_t v;
  std::memcpy(&v, &f, 4);
  Le32(s, v);
}
// A square outline of 48 bytes: tag 6 with the first corner, then tags 2, 2 and 3 with the other
// three, each point as two floats. With ccw false the second and fourth corners swap, so the same
// square runs the other way.
std::string Square(float lo, float hi, bool ccw) {
  std::string s;
  std::vector<std::pair<float, float>> pts = {{lo, lo}, {hi, lo}, {hi, hi}, {lo, hi}};
  if (!ccw) std::swap(pts[1], pts[3]);
  Le32(s, 6);
  LeF(s, pts[0].first);
  LeF(s, pts[0].second);
  for (int i = 1; i < 4; ++i) {
    Le32(s, i == 3 ? 3 : 2);
    LeF(s, pts[static_cast<size_t>(i)].first);
    LeF(s, pts[static_cast<size_t>(i)].second);
  }
  return s;
}
// Header words in order are zero, a fixed word, the version, the shape count, then the two float
// scales at byte offsets 16 and 20. Each shape then gives its selector, the type, a point count of
// 8 and its bytes.
std::string Khs(int version, const std::vector<std::pair<int, std::string>>& shapes, int type = 2) {
  std::string s;
  Le32(s, 0);
  Le32(s, 0x0FF0F0F0);
  Le32(s, static_cast<uint32_t>(version));
  Le32(s, static_cast<uint32_t>(shapes.size()));
  LeF(s, 1);
  LeF(s, 1);
  for (const auto& shape : shapes) {
    Le32(s, static_cast<uint32_t>(shape.first));
    Le32(s, static_cast<uint32_t>(type));
    Le32(s, 8);  // points of two squares
    s += shape.second;
  }
  return s;
}

TEST(KHSResource, HolesAreReversedAndSelectorsFilter) {
  WorkDir();
  // An outer square 0..10 and an inner one 3..7, both in the same direction, so the reader must
  // reverse the inner one to make it a hole.
  std::string twoSquares = Square(0, 10, true) + Square(3, 7, true);
  // Shapes with selectors 0 and 103. For separation 2 only the first yields a path; for separation
  // 3 both do, as the second call checks.
  std::string data = Khs(1, {{0, twoSquares}, {103, twoSquares}});
  PathCollection* paths = nullptr;
  ClearLogs();
  ASSERT_EQ(KHSResource(reinterpret_cast<const uint8_t*>(data.data()),
                        static_cast<int>(data.size()), 2, 1, &paths, kPlate),
            1)
      << ErrorText();
  EXPECT_STREQ(paths->name, "KHSShapes");
  ASSERT_NE(paths->paths, nullptr);
  EXPECT_EQ(paths->paths->next, nullptr);  // selector 103 is for separation 3
  PathRecord* outer = paths->paths->records;
  ASSERT_NE(outer, nullptr);
  ASSERT_NE(outer->next, nullptr);
  // Paths turning in opposite directions have sums of opposite sign, so the product of the two
  // sums is negative.
  double a = knotListTurningSum(outer->knots);
  double b = knotListTurningSum(outer->next->knots);
  EXPECT_LT(a * b, 0);  // the hole ends in the other direction
  EXPECT_NE(DebugText().find("KHSResource: SubPath region combination result = 2"),
            std::string::npos);
  freePathCollection(paths);
  ASSERT_EQ(KHSResource(reinterpret_cast<const uint8_t*>(data.data()),
                        static_cast<int>(data.size()), 3, 0, &paths, kPlate),
            1);
  EXPECT_NE(paths->paths->next, nullptr);
  freePathCollection(paths);
}

TEST(KHSResource, WrongDataFailNamingThePlate) {
  WorkDir();
  const std::string data = Khs(1, {{0, Square(0, 10, true) + Square(3, 7, true)}});
  // Byte 16 starts the fifth header word, the first scale Khs writes, so the scales read back as
  // (0, 1).
  std::string noScale = data;
  noScale.replace(16, 4, std::string(4, '\0'));  // the horizontal scale 0
  // A resource cut short never reads past its end.
  const std::string cut = data.substr(0, data.size() - 9);
  // Each message reports the value the reader found: version 2, the scales as read, and the cut
  // data's own length.
  const struct Case {
    std::string data;
    std::string message;  // before " in <plate>"
  } cases[] = {
      {Khs(2, {}), "KHSShapesResource: data version number too high: 2 (supports up to ver. 1)"},
      {noScale, "KHSShapesResource: invalid scale (0.000,1.000)"},
      {cut, "KHSShapesResource: unexpected end of resource data (" + std::to_string(cut.size()) +
                " bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    ClearLogs();
    PathCollection* paths = nullptr;
    // The separation passed is -1. Each failure returns 0, leaves paths null and logs one line
    // ending with kPlate.
    EXPECT_EQ(KHSResource(reinterpret_cast<const uint8_t*>(c.data.data()),
                          static_cast<int>(c.data.size()), -1, 0, &paths, kPlate),
              0);
    EXPECT_EQ(paths, nullptr);
    EXPECT_EQ(ErrorText(), c.message + " in " + kPlate + "\n");
  }
}

}  // namespace
