// Second-image placement: the orientation table and the offsets of every
// anchor, rotation and side-by-side mode for known sizes.
#include "imagecache/composite/diff_placement.h"

#include <gtest/gtest.h>

namespace {

// Code 0 and the out-of-range codes 8 and -1 leave the box as it is. The other expected boxes
// follow from W = 10 and H = 20: for example, code 1 gives x1 = H - y2 = 11, y1 = x1 = 1, x2 = H -
// y1 = 18 and y2 = x2 = 5.
TEST(DiffPlacement, OrientDiffBoxTable) {
  const DiffBox box{1, 2, 5, 9};
  const double W = 10, H = 20;
  struct {
    int code;
    DiffBox expected;
  } cases[] = {
      {0, {1, 2, 5, 9}}, {1, {11, 1, 18, 5}}, {2, {5, 11, 9, 18}}, {3, {2, 5, 9, 9}},
      {4, {5, 2, 9, 9}}, {5, {11, 5, 18, 9}}, {6, {1, 11, 5, 18}}, {7, {2, 1, 9, 5}},
      {8, {1, 2, 5, 9}}, {-1, {1, 2, 5, 9}},
  };
  for (const auto& c : cases) {
    DiffBox r = orientDiffBox(c.code, box, W, H);
    EXPECT_EQ(r.x1, c.expected.x1) << c.code;
    EXPECT_EQ(r.y1, c.expected.y1) << c.code;
    EXPECT_EQ(r.x2, c.expected.x2) << c.code;
    EXPECT_EQ(r.y2, c.expected.y2) << c.code;
  }
}

// The main image is 100 x 60 and the second 80 x 40. Anchor 4 centres the second at ((100-80)/2,
// (60-40)/2) = (10, 10), and anchor 8 gives (100-80, 60-40). Side-by-side modes 1 and 2 ignore the
// user offset and put the second at x = 100 or x = -80.
TEST(DiffPlacement, Offsets) {
  const std::pair<double, double> main{100, 60}, second{80, 40};
  const DiffBox mainTrim{5, 10, 95, 50}, secondTrim{3, 4, 70, 40};
  // Here x1 equals x2, so the box has zero width. The case that uses it expects the same (0, 0) as
  // having no boxes.
  const DiffBox zeroWidth{7, 1, 7, 30};
  struct {
    int anchor, rotation;
    bool mirrored;
    int side;
    std::pair<double, double> user;
    const DiffBox* mainBox;
    const DiffBox* secondBox;
    std::pair<double, double> expected;
  } cases[] = {
      {0, 0, false, 0, {3, 4}, nullptr, nullptr, {3, 4}},
      {4, 0, false, 0, {0, 0}, nullptr, nullptr, {10, 10}},
      {8, 0, false, 0, {0, 0}, nullptr, nullptr, {20, 20}},
      {2, 1, false, 0, {0, 0}, nullptr, nullptr, {60, 0}},  // turned: 40 wide
      {0, 0, false, 1, {9, 9}, nullptr, nullptr, {100, 0}},
      {0, 0, false, 2, {9, 9}, nullptr, nullptr, {-80, 0}},
      {0, 0, false, 1, {0, 0}, &mainTrim, &secondTrim, {92, 6}},
      {0, 0, false, 0, {0, 0}, &mainTrim, &secondTrim, {2, 6}},  // left and top trims meet
      {9, 0, false, 0, {1, 2}, &mainTrim, &secondTrim, {1, 2}},  // no anchor
      {0, 0, false, 0, {0, 0}, &zeroWidth, nullptr, {0, 0}},     // zero width: absent
      {2, 0, true, 0, {0, 0}, nullptr, &secondTrim, {23, -4}},   // mirrored: right edge 77
  };
  for (const auto& c : cases) {
    auto r = computeDiffOffset(c.anchor, c.rotation, c.mirrored, c.side, c.user, main, second,
                               c.mainBox, c.secondBox);
    EXPECT_DOUBLE_EQ(r.first, c.expected.first) << "anchor " << c.anchor << " side " << c.side;
    EXPECT_DOUBLE_EQ(r.second, c.expected.second) << "anchor " << c.anchor << " side " << c.side;
  }
}

}  // namespace
