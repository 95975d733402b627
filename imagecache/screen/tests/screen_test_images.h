// Synthetic halftone screens for the screen estimation tests and benchmark.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace screentest {

// An image as the estimation takes it: row pointers to 32-bit words (depth
// 1, a set bit is ink) or to bytes (depth 8).
struct ScreenImage {
  int width = 0, height = 0, depth = 1, wordsPerRow = 0;
  std::vector<uint32_t> words;
  std::vector<uint8_t> bytes;
  std::vector<const void*> rows;
};

// Round clustered dots of a screen with period `period` pixels whose axes
// lie at `angle` degrees, counted anticlockwise from the x axis with y up (as
// a screen angle is given). coverage 0..1 sets the dot size (about the ink
// share). depth 1 thresholds the spot function at the pixel centres; depth 8
// gives 255 minus the ink share of 4 x 4 samples per pixel.
inline ScreenImage MakeScreen(int width, int height, double period, double angleDegrees,
                              double coverage, int depth) {
  ScreenImage im;
  im.width = width;
  im.height = height;
  im.depth = depth;
  const double a = angleDegrees * 3.141592653589793 / 180.0;
  const double c = std::cos(a), s = std::sin(a);
  // The spot function cos(2 pi u) + cos(2 pi v) is above t = 1 + cos(2 pi r)
  // on about a disc of radius r around each lattice point; r is chosen so
  // that the disc covers `coverage` of the cell.
  const double r = std::sqrt(coverage / 3.141592653589793);
  const double t = 1.0 + std::cos(2.0 * 3.141592653589793 * r);
  auto ink = [&](double x, double y) {
    const double X = x, Y = -y;
    const double u = (X * c + Y * s) / period, v = (-X * s + Y * c) / period;
    return std::cos(2 * 3.141592653589793 * u) + std::cos(2 * 3.141592653589793 * v) > t;
  };
  if (depth == 1) {
    im.wordsPerRow = (width + 31) / 32;
    im.words.assign(size_t(im.wordsPerRow) * height, 0);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        if (ink(x + 0.5, y + 0.5))
          im.words[size_t(y) * im.wordsPerRow + x / 32] |= 0x80000000u >> (x % 32);
    for (int y = 0; y < height; ++y)
      im.rows.push_back(im.words.data() + size_t(y) * im.wordsPerRow);
  } else {
    im.bytes.assign(size_t(width) * height, 0);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        int count = 0;
        for (int i = 0; i < 4; ++i)
          for (int j = 0; j < 4; ++j) count += ink(x + (j + 0.5) / 4, y + (i + 0.5) / 4);
        im.bytes[size_t(y) * width + x] = uint8_t(255 - count * 255 / 16);
      }
    for (int y = 0; y < height; ++y) im.rows.push_back(im.bytes.data() + size_t(y) * width);
  }
  return im;
}

// Difference of two angles folded into (-45, 45] (screen angles repeat every
// 90 degrees).
inline double AngleError(double estimated, double expected) {
  double d = std::fmod(estimated - expected, 90.0);
  if (d <= -45.0) d += 90.0;
  if (d > 45.0) d -= 90.0;
  return d;
}

}  // namespace screentest
