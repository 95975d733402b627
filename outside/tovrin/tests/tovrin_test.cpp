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
