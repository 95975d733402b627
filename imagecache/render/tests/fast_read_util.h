// Test plates for reads that are not high-quality, made by ImageMagick, netpbm and
// libtiff's tiffcp, and the check that such a read shows the plate where it
// is: every output line within what its reported quality allows of the
// same lines read in high quality.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "foundation/tests/test_folder.h"
#include "imagecache/pool/image_file_pool.h"
#include "imagefiles/opener/image_file_opener.h"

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

// A 1-bit noise plate of kNoiseWidth x kNoiseHeight pixels at 600 dpi
// (about half the pixels inked; netpbm's pgmnoise with a fixed seed,
// thresholded by pamditherbw), uncompressed in 64-line strips, and tiffcp's
// copies: uncompressed in 37-line strips, G4 in 64-line strips and G4 in
// 256 x 256 tiles; empty when a tool failed. Its boxes take every grey a
// box can have, so a rounding that differs between two reads shows.
constexpr int kNoiseWidth = 1237;
constexpr int kNoiseHeight = 733;
inline std::vector<Plate> MakeNoisePlates(const TEST_FOLDER& folder) {
  auto at = [&](const char* name) { return folder / name; };
  const std::string commands[] = {
      "pgmnoise -randomseed=7 " + std::to_string(kNoiseWidth) + " " + std::to_string(kNoiseHeight) +
          " | pamditherbw -threshold | pamtopnm | pnmtotiff -miniswhite -none -rowsperstrip 64 "
          "-xresolution 600 -yresolution 600 -resolutionunit inch > '" +
          at("noise64.tif") + "'",
      "tiffcp -c none -r 37 '" + at("noise64.tif") + "' '" + at("noise37.tif") + "'",
      "tiffcp -c g4 -r 64 '" + at("noise64.tif") + "' '" + at("noiseg4.tif") + "'",
      "tiffcp -c g4 -t -w 256 -l 256 '" + at("noise64.tif") + "' '" + at("noiset.tif") + "'",
  };
  for (const std::string& command : commands)
    if (std::system(("(" + command + ") >/dev/null 2>&1").c_str()) != 0) return {};
  return {{"noise, uncompressed 64-line strips (netpbm)", at("noise64.tif"), 64},
          {"noise, uncompressed 37-line strips (tiffcp)", at("noise37.tif"), 37},
          {"noise, G4 64-line strips (tiffcp)", at("noiseg4.tif"), 64},
          {"noise, G4 tiles (tiffcp)", at("noiset.tif"), 256}};
}

// A pool that opens files with the formats' opener and runs no threads:
// the test runs the prefetch steps and the block reads (LoadStep).
inline std::unique_ptr<ImageFilePool> ThreadlessPool() {
  auto pool = std::make_unique<ImageFilePool>([](const char16_t* name, const double distortion[2]) {
    return openImageFile(name, distortion);
  });
  pool->SetThreadsEnabled(false);
  return pool;
}

// One prefetch step of the pool's current file and the block reads it
// queued.
inline void LoadStep(ImageFilePool& pool) {
  pool.Prefetcher().Step(nullptr);
  while (pool.ReadStep()) {
  }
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
