/*
 * Test helpers that load an image file entry's blocks into its tile pyramids, read tile planes
 * back as integer grids, and check each pyramid level against averages computed from a
 * full-resolution grid. LoadEntry processes block rows band by band and writes each band's lines
 * before the next. ReadPlane and Coarser both yield a Grid with an origin and size, so
 * CompareLevels can build each level's expectation from the one before it. CompareLevels returns a
 * message naming the first level whose geometry or pixel differs.
 */
#include "imagecache/pool/tests/pool_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "imagecache/tiles/plane_math.h"

namespace pooltest {

// Rows go in bands of JoinedCount for each pyramid. A row counts as ready when its last block
// (column across-1) is Loaded or Unpacked. In synchronous mode ReadStep is called until it returns
// false. Otherwise the loop waits on the prefetcher event in 50 ms steps.
void LoadEntry(ImageFilePool& pool, ImageFileEntry& entry, bool readSynchronously) {
  IMAGEFILE& reader = *entry.Reader();
  const int across = reader.BlocksAcross(), down = reader.BlocksDown();
  const int lpb = reader.Layout().linesPerBlock;
  const int joined = entry.JoinedCount();
  BlockPrefetcher& prefetcher = pool.Prefetcher();
  for (int s = 0; s < entry.PyramidCount(); ++s) {
    for (int row0 = 0; row0 < down; row0 += joined) {
      // The last band may be shorter. With down=10 and joined=4 the bands are rows 0-3, 4-7 and
      // 8-9, so rows=2.
      const int rows = std::min(joined, down - row0);
      for (int r = row0; r < row0 + rows; ++r) entry.QueueBlockRow(s, r, &prefetcher);
      auto loaded = [&] {
        for (int r = row0; r < row0 + rows; ++r) {
          BlockState st = entry.Block(entry.BlockIndex(s, r, across - 1)).State();
          if (st != BlockState::Loaded && st != BlockState::Unpacked) return false;
        }
        return true;
      };
      if (readSynchronously) {
        while (pool.ReadStep()) {
        }
      } else {
        while (!loaded()) prefetcher.Event().Wait(50);
      }
      ASSERT_TRUE(loaded());
      for (int r = row0; r < row0 + rows; ++r) {
        ImageBlock& last = entry.Block(entry.BlockIndex(s, r, across - 1));
        // Blocks already Unpacked are skipped. Loaded ones are marked Unpacking before
        // UnpackBlockRow runs on them.
        if (last.State() != BlockState::Loaded) continue;
        last.SetState(BlockState::Unpacking);
        entry.UnpackBlockRow(&last, false, nullptr, 0, 0);
      }
      entry.Pyramid(s).WriteLines(row0 * lpb, (row0 + rows) * lpb);
    }
  }
}

Grid ReadPlane(TilePlane& plane) {
  Grid g;
  g.x0 = plane.OriginX();
  g.y0 = plane.OriginY();
  g.width = plane.Width();
  g.height = plane.Height();
  g.v.resize(size_t(g.width) * size_t(g.height));
  INT_RECT rect;
  rect.left = int(g.x0);
  rect.top = int(g.y0);
  rect.right = int(g.x0 + g.width);
  rect.bottom = int(g.y0 + g.height);
  if (plane.Layout().depth == kDepthOneBit) {
    // One-bit rows are packed most significant bit first and padded to whole bytes. Width 10 gives
    // 2 bytes per row, and x=9 is found in byte 1 with a shift of 7-1=6.
    const int rowBytes = (g.width + 7) / 8;
    std::vector<uint8_t> out(size_t(rowBytes) * size_t(g.height));
    plane.ReadSampled(rect, nullptr, out.data(), 1, 1, false, false, plane.Polarity(), 0, true);
    for (int y = 0; y < g.height; ++y) {
      for (int x = 0; x < g.width; ++x) {
        g.v[size_t(y) * size_t(g.width) + size_t(x)] =
            (out[size_t(y) * size_t(rowBytes) + size_t(x / 8)] >> (7 - x % 8)) & 1;
      }
    }
  } else {
    std::vector<uint8_t> out(size_t(g.width) * size_t(g.height));
    plane.ReadSampled(rect, nullptr, out.data(), 1, 1, true, false, plane.Polarity(), 0, true);
    for (size_t i = 0; i < out.size(); ++i) g.v[i] = out[i];
  }
  return g;
}

// Each coarse pixel averages only those finer pixels in its r by r box that fall inside the finer
// grid. The extent floors the start and ceils the end of the full image span: X=-3, fullWidth=10,
// factor=4 gives x0=-1, end 2, width 3.
Grid Coarser(const Grid& finer, int r, bool fromOneBit, int64_t X, int64_t Y, int fullWidth,
             int fullHeight, int factor) {
  Grid g;
  g.x0 = FloorDiv(X, factor);
  g.y0 = FloorDiv(Y, factor);
  g.width = int(CeilDiv(X + fullWidth, factor) - g.x0);
  g.height = int(CeilDiv(Y + fullHeight, factor) - g.y0);
  g.v.assign(size_t(g.width) * size_t(g.height), 0);
  for (int64_t py = g.y0; py < g.y0 + g.height; ++py) {
    for (int64_t px = g.x0; px < g.x0 + g.width; ++px) {
      uint64_t sum = 0, count = 0;
      for (int64_t y = py * r; y < (py + 1) * r; ++y) {
        if (y < finer.y0 || y >= finer.y0 + finer.height) continue;
        for (int64_t x = px * r; x < (px + 1) * r; ++x) {
          if (x < finer.x0 || x >= finer.x0 + finer.width) continue;
          sum += uint64_t(finer.At(x, y));
          ++count;
        }
      }
      // One-bit sums are scaled to 0..255 before the division, so 2 set pixels out of 4 give 127.
      // Integer division truncates.
      g.v[size_t((py - g.y0) * g.width + (px - g.x0))] =
          int(fromOneBit ? sum * 255 / count : sum / count);
    }
  }
  return g;
}

std::string CompareLevels(TilePyramid& pyramid, const Grid& image, bool oneBit, int /*polarity*/,
                          int64_t X, int64_t Y) {
  Grid expected = image;
  for (int l = 0; l < pyramid.Levels(); ++l) {
    TilePlane& plane = pyramid.Level(l);
    if (l > 0) {
      // r is the step in factor from the previous level, for example 4/2 gives 2.
      const int r = plane.Factor() / pyramid.Level(l - 1).Factor();
      // Only level 1 averages 0/1 values. Deeper levels already hold 0..255.
      const bool fromOneBit = l == 1 && oneBit;
      expected = Coarser(expected, r, fromOneBit, X, Y, image.width, image.height, plane.Factor());
    }
    Grid got = ReadPlane(plane);
    std::ostringstream why;
    if (got.x0 != expected.x0 || got.y0 != expected.y0 || got.width != expected.width ||
        got.height != expected.height) {
      why << "level " << l << " geometry " << got.x0 << "," << got.y0 << " " << got.width << "x"
          << got.height << " expected " << expected.x0 << "," << expected.y0 << " "
          << expected.width << "x" << expected.height;
      return why.str();
    }
    for (size_t k = 0; k < got.v.size(); ++k) {
      if (got.v[k] != expected.v[k]) {
        // The pixel is given as column k%width and row k/width, relative to the grid origin.
        why << "level " << l << " pixel " << k % size_t(got.width) << "," << k / size_t(got.width)
            << ": " << got.v[k] << " expected " << expected.v[k];
        return why.str();
      }
    }
  }
  // An empty string means every level matched.
  return "";
}

}  // namespace pooltest
