// Helpers of the image cache's tests: real TIFF files made by libtiff's
// tiffcp from the codecs' test pictures, their pixels as libtiff decodes
// them, and the areas a cache must deliver computed directly from those
// pixels (box averages of the decoded lines; for reads from the tiles, the
// averages of the pyramid levels the tiles hold).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imagecache/cache/image_cache.h"

namespace cachetest {

// A file and its pixels (0/1 for 1-bit files, as stored; bytes for 8-bit).
struct Source {
  std::string path;
  int width = 0, height = 0, bits = 1;
  std::vector<int> pixels;
  int At(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

// Makes (once per program) a file with tiffcp options `options` from a
// 1-bit or 8-bit test picture of the given size; name must be unique.
const Source& MakeSource(const std::string& name, int bits, int width, int height,
                         const std::string& options);

// Opens TIFF files for a pool.
std::unique_ptr<IMAGEFILE> OpenTiff(const char16_t* name, const double distortion[2]);

// The channel of a file's first plane.
SeparationDescriptor Channel(const std::string& path);

// What output pixel (x, y) of a read at zoom z must hold when it comes from
// the line records: the box average (x 255 for 1-bit) of the box's lines
// (high quality), of its first line, or in one-line mode of the first line
// of the nearest block; inverted for files whose polarity is -1 (8-bit
// MinIsBlack); outside the image the outside byte (0 or 0xFF).
int ExpectedFromRecords(const Source& s, int x, int y, int z, bool highQuality, int linesPerBlock,
                        int blocksDown, int outside);

// The same when it comes from a complete pyramid (levels of factors 1,
// then 8 or 4, then four times the previous): read from the largest factor
// that divides z, the box average of that level's pixels (each a truncated
// average of the level before); at level 0, and in a box that holds a
// level pixel cut by the image's edge, the exact box average.
int ExpectedFromTiles(const Source& s, int x, int y, int z, int outside);

// Reads an area at zoom z (8-bit output) and returns its bytes.
std::vector<uint8_t> Read(ImageCache& cache, int image, int x0, int y0, int x1, int y1,
                          bool highQuality);

}  // namespace cachetest
