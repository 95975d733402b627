/*
 * Exercises screen measurement: how a read zoom is chosen from resolution and ruling, how a
 * measured angle is folded into 0 to 90 degrees, how a 512-pixel window is centred, and how
 * measureScreen finds ruling and angle on a FakeAreaSource that draws a synthetic clustered-dot
 * screen.
 */
#include "service/analysis/screen_measure.h"

#include <gtest/gtest.h>

#include <cmath>

#include "foundation/text_output.h"
#include "service/analysis/tests/fake_area_source.h"

namespace {

// Discards every line measureScreen logs, so the tests print nothing.
class NullLog : public TEXT_OUTPUT {
 public:
  void WriteA(const char*) override {}
};

TEST(ScreenZoom, FollowsResolutionAndRuling) {
  struct Case {
    double res, ruling;
    int zoom;
  } cases[] = {
      {94.5, 5.9, 2},                    // 2400 dpi, 150 lpi
      {50.0, 5.9, 1},                    // not above 80 dots/mm
      {80.0, 0.0, 1},  {94.5, 12.0, 1},  // 94.5 x 3 / 25.4 = 11.2 below 12
      {400.0, 0.0, 8}, {200.0, 2.0, 4},  // 2 x 80 < 200, then 4 x 80 = 320 not below 200
  };
  for (const Case& c : cases) EXPECT_EQ(chooseScreenZoom(c.res, c.ruling), c.zoom) << c.res;
}

// 185 folds to 5, and swapped becomes 90 - 5 = 85; -10 folds to 80; 90 stays 90, and 0 swapped
// reports 90.
TEST(ScreenAngle, BroughtIntoQuadrantAndSwapped) {
  EXPECT_DOUBLE_EQ(reportedScreenAngle(185.0, false), 5.0);
  EXPECT_DOUBLE_EQ(reportedScreenAngle(185.0, true), 85.0);
  EXPECT_DOUBLE_EQ(reportedScreenAngle(-10.0, false), 80.0);
  EXPECT_DOUBLE_EQ(reportedScreenAngle(90.0, false), 90.0);
  EXPECT_DOUBLE_EQ(reportedScreenAngle(0.0, true), 90.0);
}

// The centre (500, 300) at zoom 2 is (250, 150); the window starts 256 zoomed pixels left of and
// above it.
TEST(ScreenWindow, CentredAtTheZoom) {
  Rectangle w = screenWindow({0, 0, 1000, 600}, 2);
  EXPECT_EQ(w.x0, 250 - 256);
  EXPECT_EQ(w.y0, 150 - 256);
  EXPECT_EQ(w.x1 - w.x0, 512);
  EXPECT_EQ(w.y1 - w.y0, 512);
}

// A clustered-dot screen: round dots of a given coverage on a square grid of
// period p pixels turned by angle degrees.
std::function<int(int, int)> Screen(double period, double angleDeg, double coverage) {
  // A dot's area pi r^2 equals coverage times the cell area, so coverage 0.3 at period 10 gives
  // r^2 = 30 / pi, about 9.55.
  double a = angleDeg * M_PI / 180.0, c = std::cos(a), s = std::sin(a);
  double radius2 = coverage * period * period / M_PI;
  return [=](int x, int y) {
    // Rotates the pixel into grid units; du and dv are then its offset from the cell's centre, in
    // pixels.
    double u = (x * c + y * s) / period, v = (-x * s + y * c) / period;
    double du = (u - std::floor(u) - 0.5) * period, dv = (v - std::floor(v) - 0.5) * period;
    return du * du + dv * dv < radius2 ? 1 : 0;
  };
}

TEST(MeasureScreen, FindsRulingAndAngleOfAKnownScreen) {
  NullLog log;
  // 100 dots/mm, period 10 pixels: 10 lines per millimetre.
  FakeAreaSource source(2000, 2000, Screen(10.0, 30.0, 0.3));
  ScreenResult r =
      measureScreen(source, nullptr, {0, 0, 2000, 2000}, {0, 0, 20, 20}, 1, 100.0, false, log);
  ASSERT_TRUE(r.found);
  EXPECT_NEAR(r.ruling, 10.0, 0.2);
  // Rows run down: 30 degrees turned that way reads as 30 or 60 within the quadrant.
  double folded = std::min(std::fabs(r.angle - 30.0), std::fabs(r.angle - 60.0));
  EXPECT_LT(folded, 1.0) << r.angle;
}

TEST(MeasureScreen, ZoomedWindowKeepsTheRuling) {
  NullLog log;
  FakeAreaSource source(4000, 4000, Screen(16.0, 0.0, 0.25));
  ScreenResult r =
      measureScreen(source, nullptr, {0, 0, 4000, 4000}, {0, 0, 40, 40}, 2, 100.0, false, log);
  // The source must have been read at the requested zoom, and period 16 at 100 dots/mm gives 6.25
  // lines/mm.
  EXPECT_EQ(source.zoom(), 2);
  ASSERT_TRUE(r.found);
  EXPECT_NEAR(r.ruling, 100.0 / 16.0, 0.2);
}

TEST(MeasureScreen, SmallAreaIsTriedAgainRepeatedOverItself) {
  NullLog log;
  FakeAreaSource source(100, 100, [](int, int) { return 0; });
  ScreenResult r =
      measureScreen(source, nullptr, {0, 0, 100, 100}, {0, 0, 1, 1}, 1, 100.0, false, log);
  // A blank area finds nothing and reports ruling -1; the second read is marked as a region, the
  // retry repeated over itself.
  EXPECT_FALSE(r.found);
  EXPECT_DOUBLE_EQ(r.ruling, -1.0);
  ASSERT_EQ(source.reads.size(), 2u);
  EXPECT_FALSE(source.regions[0]);
  EXPECT_TRUE(source.regions[1]);
}

TEST(MeasureScreen, LargeAreaIsNotTriedAgain) {
  NullLog log;
  FakeAreaSource source(1000, 1000, [](int, int) { return 0; });
  EXPECT_FALSE(
      measureScreen(source, nullptr, {0, 0, 1000, 1000}, {0, 0, 10, 10}, 1, 100.0, false, log)
          .found);
  EXPECT_EQ(source.reads.size(), 1u);
}

}  // namespace
