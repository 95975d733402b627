// Tovrin's phase correlation on synthetic strips with known shifts.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "outside/tovrin/tovrin.h"

namespace {

// A smooth random picture (sums of blurred noise and a few discs), larger
// than the strips cut from it.
struct Picture {
  int width, height;
  std::vector<uint8_t> pixels;
  Picture(int w, int h, unsigned seed) : width(w), height(h), pixels(size_t(w) * h) {
    std::mt19937 rng(seed);
    std::vector<double> noise(size_t(w) * h);
    for (double& v : noise) v = double(rng() % 256);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        double sum = 0;
        int count = 0;
        for (int j = -2; j <= 2; ++j)
          for (int i = -2; i <= 2; ++i) {
            int xx = x + i, yy = y + j;
            if (xx < 0 || yy < 0 || xx >= w || yy >= h) continue;
            sum += noise[size_t(yy) * w + xx];
            ++count;
          }
        double v = sum / count;
        if (std::hypot(x - w / 3.0, y - h / 2.0) < h / 5.0) v = 0.5 * v + 100;
        pixels[size_t(y) * w + x] = uint8_t(std::lround(v));
      }
  }
  // The strip whose top-left corner is (x0, y0).
  std::vector<uint8_t> Strip(int x0, int y0, int w, int h) const {
    std::vector<uint8_t> out(size_t(w) * h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) out[size_t(y) * w + x] = pixels[size_t(y0 + y) * width + x0 + x];
    return out;
  }
};

TEST(Tovrin, FindsWholePixelShiftsExactly) {
  const Picture picture(700, 300, 3);
  struct Case {
    int width, height, dx, dy;
  };
  const Case cases[] = {{400, 100, 0, 0},  {400, 100, 13, -7},   {400, 100, -25, 4},
                        {333, 77, 40, 11}, {256, 128, -60, -30}, {500, 150, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.dx) + "," + std::to_string(c.dy));
    const int x0 = 100, y0 = 60;
    // second[y][x] = first[y - dy][x - dx]: the second strip starts dx, dy earlier.
    const std::vector<uint8_t> first = picture.Strip(x0, y0, c.width, c.height);
    const std::vector<uint8_t> second = picture.Strip(x0 - c.dx, y0 - c.dy, c.width, c.height);
    int32_t x = 99999, y = 99999;
    ASSERT_EQ(CalculateOffset2(c.width, c.height, second.data(), first.data(), 8, &x, &y, 1), 1);
    EXPECT_EQ(x, c.dx * 8);
    EXPECT_EQ(y, c.dy * 8);
    ASSERT_EQ(CalculateOffset(c.width, c.height, second.data(), first.data(), 1, &x, &y), 1);
    EXPECT_EQ(x, c.dx);
    EXPECT_EQ(y, c.dy);
  }
}

TEST(Tovrin, HalfPixelShiftLandsBetweenPixels) {
  // The second strip averages two neighbouring columns: a shift of 0.5.
  const Picture picture(300, 200, 8);
  const int w = 200, h = 100;
  std::vector<uint8_t> first = picture.Strip(50, 50, w, h), second(size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      second[size_t(y) * w + x] = uint8_t((picture.pixels[size_t(50 + y) * 300 + 50 + x] +
                                           picture.pixels[size_t(50 + y) * 300 + 49 + x] + 1) /
                                          2);
  int32_t x = 0, y = 0;
  ASSERT_EQ(CalculateOffset2(w, h, second.data(), first.data(), 8, &x, &y, 0), 1);
  EXPECT_NEAR(x, 4, 1);
  EXPECT_EQ(y, 0);
}

// A halftone screen: round dots of `period` pixels along axes turned by
// `degrees`, their size following a slow ramp across the strip.
std::vector<uint8_t> Screen(int w, int h, double period, double degrees) {
  std::vector<uint8_t> out(size_t(w) * h);
  const double c = std::cos(degrees * 3.14159265358979 / 180),
               s = std::sin(degrees * 3.14159265358979 / 180);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double u = (c * x + s * y) / period, v = (-s * x + c * y) / period;
      const double du = u - std::floor(u) - 0.5, dv = v - std::floor(v) - 0.5;
      const double radius = 0.15 + 0.3 * x / w;
      out[size_t(y) * w + x] = du * du + dv * dv < radius * radius ? 0 : 255;
    }
  return out;
}

// The strip moved down by `lines` (paper above).
std::vector<uint8_t> MovedDown(const std::vector<uint8_t>& strip, int w, int h, int lines) {
  std::vector<uint8_t> out(size_t(w) * h, 255);
  for (int y = lines; y < h; ++y)
    for (int x = 0; x < w; ++x) out[size_t(y) * w + x] = strip[size_t(y - lines) * w + x];
  return out;
}

// Strips with nothing in common: the correlation surface has a highest value
// somewhere, but it does not stand out from the rest, so there is no offset
// (result 0, outputs untouched). The same for a strip whose content repeats
// along the shift: several peaks of one height, none stands out alone.
TEST(Tovrin, NoOffsetWithoutAPeakThatStandsOut) {
  const int w = 256, h = 256;
  const std::vector<uint8_t> rows = Screen(w, h, 8, 0);
  // Every picture has its disc at one place: cut from two pictures, the
  // first strip holds a disc and the second none.
  const auto apart = [&](unsigned a, unsigned b) {
    return std::pair{Picture(2 * w, h, a).Strip(0, 0, w, h),
                     Picture(2 * w, h, b).Strip(w, 0, w, h)};
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> first, second;
  };
  const auto [a3, b4] = apart(3, 4);
  const auto [a8, b9] = apart(8, 9);
  const Case cases[] = {
      {"pictures of other seeds", a3, b4},
      {"pictures of other seeds", a8, b9},
      {"two different screens", Screen(w, h, 8, 45), Screen(w, h, 6, 15)},
      {"a screen against a picture", Screen(w, h, 8, 45), b9},
      // The screen does not change along y: moved down by two rows of dots
      // it matches itself at every whole row of dots.
      {"a screen moved by rows of its dots", rows, MovedDown(rows, w, h, 16)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int32_t x = 12345, y = 54321;
    EXPECT_EQ(CalculateOffset2(w, h, c.second.data(), c.first.data(), 8, &x, &y, 0), 0);
    EXPECT_EQ(x, 12345);
    EXPECT_EQ(y, 54321);
  }
}

TEST(Tovrin, RefusesWhatItCannotMeasure) {
  std::vector<uint8_t> flat(64 * 64, 77), picture = Picture(64, 64, 1).pixels;
  int32_t x = 5, y = 6;
  EXPECT_EQ(CalculateOffset2(64, 64, flat.data(), picture.data(), 8, &x, &y, 0), 0);
  EXPECT_EQ(CalculateOffset2(64, 64, picture.data(), flat.data(), 8, &x, &y, 0), 0);
  EXPECT_EQ(CalculateOffset2(7, 64, picture.data(), picture.data(), 8, &x, &y, 0), 0);
  EXPECT_EQ(CalculateOffset2(64, 64, nullptr, picture.data(), 8, &x, &y, 0), 0);
  EXPECT_EQ(CalculateOffset2(64, 64, picture.data(), picture.data(), 8, nullptr, &y, 0), 0);
  EXPECT_EQ(CalculateOffset2(20000, 64, picture.data(), picture.data(), 8, &x, &y, 0), 0);
  EXPECT_EQ(x, 5);
  EXPECT_EQ(y, 6);
  // A factor below 1 counts as 1.
  ASSERT_EQ(CalculateOffset(64, 64, picture.data(), picture.data(), 0, &x, &y), 1);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
}

}  // namespace
