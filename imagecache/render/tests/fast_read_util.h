// Test plates for reads that are not high-quality, made by ImageMagick and
// libtiff's tiffcp, and the check that such a read shows the plate where it
// is: every output line within what its reported quality allows of the
// same lines read in high quality.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/tests/test_folder.h"

namespace fast_read {

// 2400 x 2400 pixels at 10 dots per mm; line y is inked from x = 0 to x = y
// (a triangle), so the mean grey of a line falls evenly from top to bottom.
constexpr int kSide = 2400;
constexpr double kDotsPerMm = 10.0;

struct Plate {
  const char* name;
  std::string path;
  int linesPerBlock;
};

// The plates (8-bit LZW with predictor in ImageMagick's 432-line strips,
// the same strips rewritten by tiffcp, 256 x 256 tiles; G4 as ImageMagick
// writes it, in one strip, cut by tiffcp into 432-line strips and into
// tiles); empty when a tool failed.
inline std::vector<Plate> MakePlates(const TEST_FOLDER& folder) {
  const std::string draw =
      "convert -size 2400x2400 xc:white +antialias -fill black -draw "
      "'polygon 0,0 2399,2399 0,2399' -units PixelsPerCentimeter "
      "-density 100 ";
  auto at = [&](const char* name) { return folder / name; };
  const std::string commands[] = {
      draw + "-colorspace Gray -type Grayscale -depth 8 -compress LZW -define tiff:predictor=2 '" +
          at("g8.tif") + "'",
      "tiffcp -c lzw '" + at("g8.tif") + "' '" + at("g8cp.tif") + "'",
      "tiffcp -c lzw:2 -t -w 256 -l 256 '" + at("g8.tif") + "' '" + at("g8t.tif") + "'",
      draw + "-monochrome -compress Group4 '" + at("g1.tif") + "'",
      "tiffcp -c g4 -r 432 '" + at("g1.tif") + "' '" + at("g1r.tif") + "'",
      "tiffcp -c g4 -r 2400 '" + at("g1.tif") + "' '" + at("g1s.tif") + "'",
      "tiffcp -c g4 -t -w 256 -l 256 '" + at("g1.tif") + "' '" + at("g1t.tif") + "'",
  };
  for (const std::string& command : commands)
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) return {};
  return {{"8-bit LZW strips (convert)", at("g8.tif"), 432},
          {"8-bit LZW strips (tiffcp)", at("g8cp.tif"), 432},
          {"8-bit LZW tiles", at("g8t.tif"), 256},
          {"G4 strips", at("g1r.tif"), 432},
          {"G4 one strip", at("g1s.tif"), 2400},
          {"G4 tiles", at("g1t.tif"), 256}};
}

// Mean of the first byte of every pixel of each line of an RGB area.
inline std::vector<double> LineMeans(const std::vector<uint8_t>& rgb, int width, int height) {
  std::vector<double> means;
  for (int y = 0; y < height; ++y) {
    double sum = 0;
    for (int x = 0; x < width; ++x) sum += rgb[(size_t(y) * size_t(width) + size_t(x)) * 3];
    means.push_back(sum / width);
  }
  return means;
}

// The first output line of `fast` (answered at `quality`) whose grey lies
// outside the greys of `exact` within quality + 2 lines of it (lines past
// the area's ends count as paper, 255), with 4 levels of slack, as
// "line: fast, exact"; empty when there is none.
inline std::string Misdrawn(const std::vector<double>& fast, const std::vector<double>& exact,
                            int quality) {
  const long reach = long(quality) + 2, n = long(exact.size());
  for (long y = 0; y < long(fast.size()); ++y) {
    double low = 255, high = 0;
    for (long k = y - reach; k <= y + reach; ++k) {
      const double v = k < 0 || k >= n ? 255.0 : exact[size_t(k)];
      low = std::min(low, v);
      high = std::max(high, v);
    }
    const double v = fast[size_t(y)];
    if (v < low - 4 || v > high + 4)
      return std::to_string(y) + ": " + std::to_string(v) + ", " + std::to_string(exact[size_t(y)]);
  }
  return "";
}

}  // namespace fast_read
