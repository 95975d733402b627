/*
 * Builds real TIFF test files with tiffcp and keeps their pixels as libtiff decodes them, then
 * works out the bytes an image cache read must deliver. MakeSource writes and decodes each named
 * file once and returns a reference into a function-local map. ExpectedFromRecords and
 * ExpectedFromTiles read those pixels through Source::At. ExpectedFromTiles rebuilds the pyramid
 * level that a zoom reads, and falls back to ExpectedFromRecords' exact box average at level 0 and
 * in boxes cut by an edge. Read sizes its buffer with the cache's own bytes per line.
 */
#include "imagecache/cache/tests/cache_test_util.h"

#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "foundation/unicode.h"
#include "imagefiles/codecs/tests/tiff_oracle.h"
#include "imagefiles/tiff/tiff_image_file.h"

namespace cachetest {

const Source& MakeSource(const std::string& name, int bits, int width, int height,
                         const std::string& options) {
  // Keyed by name: a second call with the same name returns the first file whatever its other
  // arguments. std::map nodes never move, so returned references stay valid across later inserts.
  static std::map<std::string, Source> made;
  auto it = made.find(name);
  if (it != made.end()) return it->second;
  const std::string plain = codectest::WorkPath(name + ".plain.tif");
  codectest::WriteTiff(
      plain,
      bits == 1 ? codectest::MakeBilevel(width, height, 5) : codectest::MakeGrey(width, height, 6),
      height);
  Source s;
  s.path = codectest::WorkPath(name);
  std::filesystem::remove(s.path);
  EXPECT_TRUE(codectest::RunCommand("tiffcp " + options + " " + plain + " " + s.path));
  // libtiff decodes what tiffcp wrote (tiles through strips first).
  const std::string strips = codectest::WorkPath(name + ".strips.tif");
  EXPECT_TRUE(codectest::RunCommand("tiffcp -c none -s -r 1000 " + s.path + " " + strips));
  const codectest::Image decoded = codectest::ReadTiffImage(strips);
  s.width = decoded.width;
  s.height = decoded.height;
  s.bits = decoded.bitsPerSample;
  s.pixels.resize(size_t(s.width) * size_t(s.height));
  for (int y = 0; y < s.height; ++y) {
    const uint8_t* row = decoded.Row(y);
    for (int x = 0; x < s.width; ++x) {
      // 1-bit rows are packed most significant bit first, so x = 10 is bit 5 of byte 1.
      s.pixels[size_t(y) * size_t(s.width) + size_t(x)] =
          s.bits == 1 ? (row[x / 8] >> (7 - x % 8)) & 1 : row[x];
    }
  }
  return made.emplace(name, std::move(s)).first->second;
}

std::unique_ptr<IMAGEFILE> OpenTiff(const char16_t* name, const double distortion[2]) {
  return std::make_unique<TIFFIMAGEFILE>(name, distortion);
}

SeparationDescriptor Channel(const std::string& path) {
  SeparationDescriptor channel;
  channel.fileName = AnsiToWide(path);
  return channel;
}

namespace {

// 8-bit averages come back inverted, so 200 yields 55; 1-bit averages, already scaled to 0..255,
// pass through unchanged.
int Finish(const Source& s, int average) { return s.bits == 8 ? 255 - average : average; }

}  // namespace

int ExpectedFromRecords(const Source& s, int x, int y, int z, bool highQuality, int linesPerBlock,
                        int blocksDown, int outside) {
  const int64_t bx0 = int64_t(x) * z, by0 = int64_t(y) * z;
  // Only the box's top-left corner is tested. A box that straddles the right or bottom edge
  // averages just its inside pixels, through the clipped loops below.
  if (bx0 < 0 || by0 < 0 || bx0 >= s.width || by0 >= s.height) return outside;
  std::vector<int> lines;
  if (highQuality) {
    for (int64_t l = by0; l < by0 + z && l < s.height; ++l) lines.push_back(int(l));
  } else if (z >= linesPerBlock) {
    const int row = std::min(int((by0 + linesPerBlock / 2) / linesPerBlock), blocksDown - 1);
    lines.push_back(row * linesPerBlock);
  } else {
    lines.push_back(int(by0));
  }
  int64_t sum = 0, count = 0;
  for (int l : lines) {
    for (int64_t c = bx0; c < bx0 + z && c < s.width; ++c) {
      sum += s.At(int(c), l);
      ++count;
    }
  }
  // 1-bit sums count set pixels, and scaling by 255 before dividing keeps the result in 0..255: 3
  // of 4 set gives 765 / 4 = 191.
  const int average = int(s.bits == 1 ? sum * 255 / count : sum / count);
  return Finish(s, average);
}

int ExpectedFromTiles(const Source& s, int x, int y, int z, int outside) {
  const int64_t bx0 = int64_t(x) * z, by0 = int64_t(y) * z;
  if (bx0 < 0 || by0 < 0 || bx0 >= s.width || by0 >= s.height) return outside;
  // The level the zoom reads: the largest factor that divides z.
  const int longer = std::max(s.width, s.height);
  std::vector<int> factors{1};
  // Factors grow until the longer side divided by the factor is at most 500. A 4133-pixel 1-bit
  // side gives 1, 8, 32 (4133 / 8 = 516, 4133 / 32 = 129), and 1600 gives 1, 8.
  if (longer > 500) {
    for (int f = s.bits == 1 ? 8 : 4;; f *= 4) {
      factors.push_back(f);
      if (longer / f <= 500) break;
    }
  }
  int level = 0;
  // Factors increase, so the last one that divides z wins: z = 48 with factors 1, 8, 32 picks 8.
  for (size_t i = 0; i < factors.size(); ++i)
    if (z % factors[i] == 0) level = int(i);
  const int f = factors[size_t(level)];
  // Level 0, and a box that holds a level pixel cut by the image's right or
  // bottom edge (read again from level 0): the exact box average.
  const bool cut = (s.width % f != 0 && (s.width - 1) / z == x) ||
                   (s.height % f != 0 && (s.height - 1) / z == y);
  if (level == 0 || cut) return ExpectedFromRecords(s, x, y, z, true, 1, s.height, outside);
  // A whole level pixel: the average of its r x r pixels of the level
  // before (whole too, since the level grids nest).
  auto levelPixel = [&](auto&& self, int lv, int64_t px, int64_t py) -> int {
    if (lv == 0) return s.At(int(px), int(py));
    const int r = factors[size_t(lv)] / factors[size_t(lv - 1)];
    int64_t sum = 0;
    for (int dy = 0; dy < r; ++dy)
      for (int dx = 0; dx < r; ++dx) sum += self(self, lv - 1, px * r + dx, py * r + dy);
    // Only level 1 of a 1-bit file scales bits to 0..255, since higher levels already average
    // bytes. Each level truncates, so the result can differ from a direct box average.
    return int(lv == 1 && s.bits == 1 ? sum * 255 / (r * r) : sum / (r * r));
  };
  // The box's level pixels inside the image.
  const int step = z / f;
  int64_t sum = 0, count = 0;
  // A box spans step x step level pixels; z = 16 at factor 8 gives 2 x 2 level pixels of 8 x 8
  // each.
  for (int dy = 0; dy < step; ++dy) {
    for (int dx = 0; dx < step; ++dx) {
      const int64_t px = int64_t(x) * step + dx, py = int64_t(y) * step + dy;
      // count ends at least 1, because the box's first level pixel starts inside the image.
      if (px * f >= s.width || py * f >= s.height) continue;
      sum += levelPixel(levelPixel, level, px, py);
      ++count;
    }
  }
  return Finish(s, int(sum / count));
}

std::vector<uint8_t> Read(ImageCache& cache, int image, int x0, int y0, int x1, int y1,
                          bool highQuality) {
  const int bpl = cache.OutputBytesPerLine(image, x0, x1);
  // Pre-filled with 0x5A so that bytes the read leaves untouched show up in comparisons.
  std::vector<uint8_t> out(size_t(bpl) * size_t(y1 - y0), 0x5A);
  EXPECT_TRUE(cache.ReadArea(image, x0, y0, x1, y1, out.data(), highQuality));
  return out;
}

}  // namespace cachetest
