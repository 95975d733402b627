/*
 * Builds random ink planes and writes them as grey TIFF separations by dumping the raw bytes and
 * running libtiff's raw2tiff and tiffset through the shell. WriteCmykSet calls WriteTiff once per
 * process colour and returns the cyan path, which the renderer tests open as a set.
 */
#include "imagecache/render/tests/render_test_util.h"

#include <cstdlib>
#include <fstream>
#include <random>

namespace render_test {

InkPlane RandomPlane(int width, int height, unsigned seed) {
  InkPlane p;
  p.width = width;
  p.height = height;
  p.ink.resize(size_t(width) * size_t(height));
  std::mt19937 r(seed);
  for (auto& v : p.ink) {
    // About one value in eight is 0 and one in eight is 255, so each plane holds both extremes
    // besides random mid values; the second r() call draws a fresh number rather than reusing
    // pick.
    const uint32_t pick = r() % 8;
    v = pick == 0 ? 0 : pick == 1 ? 255 : uint8_t(r());
  }
  return p;
}

bool WriteTiff(const std::string& path, const InkPlane& plane, double dotsPerMm, int rows,
               bool minIsWhite, bool lzw) {
  const std::string raw = path + ".raw";
  {
    std::ofstream out(raw, std::ios::binary);
    // Min-is-white stores the ink amount itself and min-is-black its complement, so both decode to
    // the same ink; e.g. ink 200 is written as 55 under min-is-black.
    for (uint8_t v : plane.ink) out.put(char(minIsWhite ? v : uint8_t(255 - v)));
  }
  // tiffset stores dotsPerMm × 10 in tags 282 and 283 with tag 296 set to 3 (centimetres); e.g. 10
  // dots per mm becomes 100 per cm.
  const std::string cmd = "raw2tiff -w " + std::to_string(plane.width) + " -l " +
                          std::to_string(plane.height) + " -d byte -b 1 -p " +
                          (minIsWhite ? "miniswhite" : "minisblack") + " -c " +
                          (lzw ? "lzw" : "none") + " -r " + std::to_string(rows) + " '" + raw +
                          "' '" + path + "' && tiffset -s 282 " + std::to_string(dotsPerMm * 10) +
                          " '" + path + "' && tiffset -s 283 " + std::to_string(dotsPerMm * 10) +
                          " '" + path + "' && tiffset -s 296 3 '" + path + "'";
  // Tool output is discarded; success means the whole && chain returned 0, and the raw file is
  // removed either way.
  const bool ok = std::system((cmd + " >/dev/null 2>&1").c_str()) == 0;
  std::remove(raw.c_str());
  return ok;
}

std::string WriteCmykSet(const TEST_FOLDER& folder, const std::string& prefix,
                         const std::array<InkPlane, 4>& planes, double dotsPerMm, int rows,
                         bool minIsWhite) {
  static const char* const kLetters[4] = {"C", "M", "Y", "K"};
  for (int c = 0; c < 4; ++c) {
    // Cyan and yellow (c even) are LZW-coded, magenta and black uncoded, so one set covers both
    // codings; the first failed write ends the loop with an empty path.
    if (!WriteTiff(folder / (prefix + "_" + kLetters[c] + ".tif"), planes[size_t(c)], dotsPerMm,
                   rows, minIsWhite, c % 2 == 0))
      return "";
  }
  return folder / (prefix + "_C.tif");
}

}  // namespace render_test
