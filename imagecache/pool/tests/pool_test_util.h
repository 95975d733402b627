// Helpers of the pool's tests: loading a whole entry into its pyramids the
// way the prefetch steps do (queue a group of block rows for the
// prefetcher, read, unpack the rows, write the lines), with the reads done
// either synchronously (ReadStep) or by the running block-read thread; and
// box averages computed from the definition to compare the levels with.
#pragma once

#include <cstdint>
#include <vector>

#include "imagecache/pool/image_file_pool.h"

namespace pooltest {

// An image in the shared space, one int per pixel (0/1 for 1-bit planes).
struct Grid {
  int64_t x0 = 0, y0 = 0;
  int width = 0, height = 0;
  std::vector<int> v;
  int At(int64_t x, int64_t y) const { return v[size_t((y - y0) * width + (x - x0))]; }
};

// Loads every separation of the entry. With readSynchronously the test
// thread reads (pool.ReadStep); otherwise it waits for the pool's thread.
void LoadEntry(ImageFilePool& pool, ImageFileEntry& entry, bool readSynchronously);

// The plane's pixels (1-bit planes as 0/1) in absolute plane coordinates.
Grid ReadPlane(TilePlane& plane);

// The next coarser level: pixel P covers finer [P*r, (P+1)*r); finer pixels
// and lines outside the image do not count; sums truncated (x 255 from
// 1-bit).
Grid Coarser(const Grid& finer, int r, bool fromOneBit, int64_t X, int64_t Y, int fullWidth,
             int fullHeight, int factor);

// Compares every level of the pyramid with the image (level 0) and its box
// averages; returns the first mismatch as text, or "".
std::string CompareLevels(TilePyramid& pyramid, const Grid& image, bool oneBit, int polarity,
                          int64_t X, int64_t Y);

}  // namespace pooltest
