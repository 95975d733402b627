// Tile planes and pyramids: geometry in the shared pixel space (negative
// origins, floor and ceiling division), levels, and every level compared
// with box averages computed here, level by level, straight from the
// definition (finer pixels and lines outside the image do not count, sums
// truncated).
#include "imagecache/tiles/tile_pyramid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "foundation/errors.h"
#include "imagecache/tiles/plane_math.h"
#include "imagecache/tiles/tile_memory.h"
#include "platform/clock.h"

namespace {

TEST(PlaneMath, FloorAndCeilingDivision) {
  struct Case {
    int64_t a, b, floor, ceil;
  };
  const Case cases[] = {{7, 2, 3, 4},     {-7, 2, -4, -3},  {-50, 8, -7, -6},
                        {-8, 8, -1, -1},  {0, 8, 0, 0},     {8, 8, 1, 1},
                        {-1, 256, -1, 0}, {255, 256, 0, 1}, {-257, 256, -2, -1}};
  for (const Case& c : cases) {
    EXPECT_EQ(FloorDiv(c.a, c.b), c.floor) << c.a << "/" << c.b;
    EXPECT_EQ(CeilDiv(c.a, c.b), c.ceil) << c.a << "/" << c.b;
  }
}

RasterLayout Layout(int depth, int width, int height) {
  RasterLayout l;
  l.depth = depth;
  l.interleave = kInterleavePlanar;
  l.width = width;
  l.height = height;
  l.bytesPerLine = depth == kDepthOneBit ? (width + 7) / 8 : width;
  l.linesPerBlock = 64;
  l.samples = 1;
  return l;
}

TEST(TilePlaneGeometry, OriginsTilesAndRowCounters) {
  struct Case {
    int depth, width, height, factor;
    int64_t X, Y;
    int64_t originX, originY, firstColumn, firstRow;
    int xOffset, yOffset, planeWidth, planeHeight, across, down;
    std::vector<int> counters;
  };
  const Case cases[] = {
      // -0.5 mm at 100 dots/mm: -50; factor 8 gives -7 and tile column -1.
      {0, 1000, 600, 8, -50, -50, -7, -7, -1, -1, 249, 249, 126, 76, 2, 2, {7, 69}},
      {0, 1000, 600, 1, -50, -50, -50, -50, -1, -1, 462, 462, 1000, 600, 3, 3, {50, 512, 38}},
      {0, 1000, 600, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1000, 600, 2, 2, {512, 88}},
      {1, 300, 200, 1, 10, 300, 10, 300, 0, 1, 10, 44, 300, 200, 2, 1, {200}},
      {1, 1000, 1000, 4, 3, -3, 0, -1, 0, -1, 0, 255, 251, 251, 1, 2, {1, 250}},
      {1, 6000, 4000, 16, 0, 0, 0, 0, 0, 0, 0, 0, 375, 250, 2, 1, {250}},
      {0, 513, 513, 1, 511, 0, 511, 0, 0, 0, 511, 0, 513, 513, 2, 2, {512, 1}},
      {0, 514, 10, 1, 511, 0, 511, 0, 0, 0, 511, 0, 514, 10, 3, 1, {10}}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    TileMemoryManager manager;
    TilePlane plane(manager, c.factor);
    plane.SetGeometry(Layout(c.depth, c.width, c.height), 0, c.X, c.Y);
    EXPECT_EQ(plane.OriginX(), c.originX) << "case " << i;
    EXPECT_EQ(plane.OriginY(), c.originY) << "case " << i;
    EXPECT_EQ(plane.FirstTileColumn(), c.firstColumn) << "case " << i;
    EXPECT_EQ(plane.FirstTileRow(), c.firstRow) << "case " << i;
    EXPECT_EQ(plane.XOffset(), c.xOffset) << "case " << i;
    EXPECT_EQ(plane.YOffset(), c.yOffset) << "case " << i;
    EXPECT_EQ(plane.Width(), c.planeWidth) << "case " << i;
    EXPECT_EQ(plane.Height(), c.planeHeight) << "case " << i;
    EXPECT_EQ(plane.TilesAcross(), c.across) << "case " << i;
    EXPECT_EQ(plane.TilesDown(), c.down) << "case " << i;
    EXPECT_EQ(plane.IncompleteTiles(), c.across * c.down) << "case " << i;
    ASSERT_EQ(int(c.counters.size()), plane.TilesDown()) << "case " << i;
    for (int r = 0; r < plane.TilesDown(); ++r)
      EXPECT_EQ(plane.RowCounter(r), c.counters[size_t(r)]) << "case " << i;
    const bool oneBit = c.depth == 0 && c.factor == 1;
    EXPECT_EQ(plane.TileWidth(), oneBit ? 512 : 256);
    EXPECT_EQ(plane.BytesPerTileLine(), oneBit ? 64 : 256);
    EXPECT_EQ(plane.TileBytes(), oneBit ? 32768 : 65536);
  }
}

TEST(TilePyramidLevels, FactorsWhileTheLongerSideExceeds500) {
  struct Case {
    int depth, width, height;
    std::vector<int> factors;
  };
  const Case cases[] = {{0, 20000, 30000, {1, 8, 32, 128}},
                        {1, 6000, 4000, {1, 4, 16}},
                        {0, 500, 300, {1}},
                        {1, 200, 500, {1}},
                        {1, 501, 10, {1, 4}},
                        {0, 4001, 10, {1, 8}},
                        {0, 4000, 10, {1, 8}},
                        {0, 4032, 10, {1, 8, 32}}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    TileMemoryManager manager;
    TilePyramid pyramid(manager, Layout(cases[i].depth, cases[i].width, cases[i].height), 0, 0, 0);
    std::vector<int> factors;
    for (int l = 0; l < pyramid.Levels(); ++l) factors.push_back(pyramid.Level(l).Factor());
    EXPECT_EQ(factors, cases[i].factors) << "case " << i;
    for (int l = 1; l < pyramid.Levels(); ++l) {
      EXPECT_EQ(pyramid.Level(l).Layout().depth, kDepthGrey);
      EXPECT_EQ(pyramid.Level(l - 1).Next(), &pyramid.Level(l));
    }
    EXPECT_EQ(pyramid.FindLevel(0), &pyramid.Level(0));
    EXPECT_EQ(pyramid.FindLevel(cases[i].factors.back() + 3), &pyramid.Level(pyramid.Levels() - 1));
    if (pyramid.Levels() > 1) {
      EXPECT_EQ(pyramid.FindLevel(7)->Factor(), cases[i].factors[1] <= 7 ? 4 : 1);
    }
  }
}

// An image in the shared space, one byte per pixel (0/1 for 1-bit images).
struct Grid {
  int64_t x0 = 0, y0 = 0;  // absolute position of pixel (0, 0)
  int width = 0, height = 0;
  std::vector<int> v;
  int At(int64_t x, int64_t y) const { return v[size_t((y - y0) * width + (x - x0))]; }
};

// The next level from a finer one: pixel P covers finer [P*r, (P+1)*r).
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
      g.v[size_t((py - g.y0) * g.width + (px - g.x0))] =
          int(fromOneBit ? sum * 255 / count : sum / count);
    }
  }
  return g;
}

struct Built {
  TileMemoryManager manager;
  std::unique_ptr<TilePyramid> pyramid;
};

// Writes the image's lines first..end-1 into a pyramid as one prefetch
// step does: line records filled, then WriteLines.
void WriteGroup(TilePyramid& pyramid, const Grid& image, int depth, int first, int end) {
  const int lineBytes = depth == kDepthOneBit ? (image.width + 7) / 8 : image.width;
  for (int y = first; y < end; ++y) {
    LineRecord& rec = pyramid.Lines()[y];
    rec.buffer = new uint8_t[size_t(lineBytes)];
    std::memset(rec.buffer, 0xA5, size_t(lineBytes));  // padding bits are garbage
    for (int x = 0; x < image.width; ++x) {
      int p = image.v[size_t(y) * size_t(image.width) + size_t(x)];
      if (depth == kDepthOneBit) {
        uint8_t m = uint8_t(0x80 >> (x & 7));
        rec.buffer[x >> 3] = uint8_t(p ? rec.buffer[x >> 3] | m : rec.buffer[x >> 3] & ~m);
      } else {
        rec.buffer[x] = uint8_t(p);
      }
    }
    rec.state = 1;
  }
  ASSERT_TRUE(pyramid.WriteLines(first, end));
}

// Feeds the image's lines into a pyramid in groups of `group` lines, in a
// shuffled group order, as the prefetch steps do.
void Feed(TilePyramid& pyramid, const Grid& image, int depth, int group, unsigned seed,
          platform::FakeTickClock* clock = nullptr) {
  std::vector<int> groups;
  for (int g = 0; g * group < image.height; ++g) groups.push_back(g);
  std::mt19937 rng(seed);
  std::shuffle(groups.begin(), groups.end(), rng);
  for (int g : groups) {
    const int first = g * group, end = std::min(image.height, first + group);
    WriteGroup(pyramid, image, depth, first, end);
    // Time passes between groups: idle tiles get compressed meanwhile.
    if (clock != nullptr) clock->Advance(6000);
  }
}

// A row being unpacked by an image cache while a prefetch step writes its
// group: the records have buffers but no lines yet (state 0). WriteLines
// must leave them to the unpacking thread (it freed them before, and the
// unpacking thread then wrote into freed memory and freed it again); once
// their lines are there a later WriteLines moves them.
TEST(TilePyramidLines, RecordsStillBeingFilledAreNotFreed) {
  TileMemoryManager manager;
  RasterLayout layout;
  layout.depth = kDepthGrey;
  layout.width = 64;
  layout.height = 8;
  layout.bytesPerLine = 64;
  layout.linesPerBlock = 4;
  TilePyramid pyramid(manager, layout, 0, 0, 0);
  for (int y = 0; y < 8; ++y) {
    LineRecord& rec = pyramid.Lines()[y];
    rec.buffer = new uint8_t[64];
    std::memset(rec.buffer, y * 10, 64);
    rec.state = y < 4 ? 1 : 0;  // lines 4..7: buffers given, not filled yet
  }
  uint8_t* filling = pyramid.Lines()[5].buffer;
  ASSERT_TRUE(pyramid.WriteLines(0, 8));
  EXPECT_EQ(pyramid.Lines()[0].buffer, nullptr);
  EXPECT_EQ(pyramid.Lines()[0].state, 3);
  EXPECT_EQ(pyramid.Lines()[5].buffer, filling);
  EXPECT_EQ(pyramid.Lines()[5].state, 0);
  EXPECT_FALSE(pyramid.Level(0).LinePresent(5));
  for (int y = 4; y < 8; ++y) pyramid.Lines()[y].state = 1;  // the unpacking ended
  ASSERT_TRUE(pyramid.WriteLines(4, 8));
  EXPECT_TRUE(pyramid.Complete());
  EXPECT_EQ(pyramid.Lines()[5].buffer, nullptr);
  std::vector<uint8_t> out(64);
  INT_RECT rect;
  rect.left = 0;
  rect.right = 64;
  rect.top = 5;
  rect.bottom = 6;
  pyramid.Level(0).ReadSampled(rect, nullptr, out.data(), 1, 1, true, false, 0, 0, true);
  EXPECT_EQ(out[10], 50);
}

TEST(TilePyramidLines, LinesTheTilesTookAreHandedOutAgainUntilComplete) {
  TileMemoryManager manager;
  RasterLayout layout = Layout(kDepthGrey, 64, 8);
  layout.linesPerBlock = 4;
  TilePyramid pyramid(manager, layout, 0, 0, 0);
  std::vector<uint8_t*> first;
  for (int y = 0; y < 4; ++y) {
    LineRecord& rec = pyramid.Lines()[y];
    rec.buffer = pyramid.TakeLine();
    std::memset(rec.buffer, 7, 64);
    rec.state = 1;
    first.push_back(rec.buffer);
  }
  ASSERT_TRUE(pyramid.WriteLines(0, 4));
  ASSERT_FALSE(pyramid.Complete());
  // The next row gets the buffers the tiles took the first one from.
  std::vector<uint8_t*> second;
  for (int y = 4; y < 8; ++y) {
    LineRecord& rec = pyramid.Lines()[y];
    rec.buffer = pyramid.TakeLine();
    std::memset(rec.buffer, 9, 64);
    rec.state = 1;
    second.push_back(rec.buffer);
  }
  std::sort(first.begin(), first.end());
  std::sort(second.begin(), second.end());
  EXPECT_EQ(first, second);
  ASSERT_TRUE(pyramid.WriteLines(4, 8));
  ASSERT_TRUE(pyramid.Complete());
  std::vector<uint8_t> out(64);
  INT_RECT rect;
  rect.left = 0;
  rect.right = 64;
  rect.top = 2;
  rect.bottom = 3;
  pyramid.Level(0).ReadSampled(rect, nullptr, out.data(), 1, 1, true, false, 0, 0, true);
  EXPECT_EQ(out[10], 7);
  rect.top = 6;
  rect.bottom = 7;
  pyramid.Level(0).ReadSampled(rect, nullptr, out.data(), 1, 1, true, false, 0, 0, true);
  EXPECT_EQ(out[10], 9);
  // Complete: nothing is kept for later rows (the leak checker of the
  // sanitizer build sees a buffer kept and lost).
  uint8_t* late = pyramid.TakeLine();
  pyramid.GiveLine(late);
}

TEST(TilePyramidLines, SpareLinesAreBounded) {
  TileMemoryManager manager;
  RasterLayout layout = Layout(kDepthGrey, 1 << 20, 16);  // 1 MiB lines: two fit the spare bytes
  layout.linesPerBlock = 16;
  TilePyramid pyramid(manager, layout, 0, 0, 0);
  std::vector<uint8_t*> taken;
  for (int i = 0; i < 6; ++i) taken.push_back(pyramid.TakeLine());
  for (uint8_t* p : taken) pyramid.GiveLine(p);
  // Two come back again; the others are new.
  std::set<uint8_t*> given(taken.begin(), taken.end());
  int again = 0;
  std::vector<uint8_t*> next;
  for (int i = 0; i < 6; ++i) next.push_back(pyramid.TakeLine());
  for (uint8_t* p : next) again += given.count(p) != 0 ? 1 : 0;
  EXPECT_EQ(int64_t(again), TilePyramid::kSpareLineBytes / (1 << 20));
  for (uint8_t* p : next) pyramid.GiveLine(p);
}

// Reads a whole plane as 8-bit values (1-bit level 0 as 0/1 through a bit copy).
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
    const int rowBytes = (g.width + 7) / 8;
    std::vector<uint8_t> out(size_t(rowBytes) * size_t(g.height));
    plane.ReadSampled(rect, nullptr, out.data(), 1, 1, false, false, plane.Polarity(), 0x55, true);
    for (int y = 0; y < g.height; ++y) {
      for (int x = 0; x < g.width; ++x) {
        g.v[size_t(y * g.width + x)] = (out[size_t(y * rowBytes + x / 8)] >> (7 - x % 8)) & 1;
      }
    }
  } else {
    std::vector<uint8_t> out(size_t(g.width) * size_t(g.height));
    plane.ReadSampled(rect, nullptr, out.data(), 1, 1, true, false, plane.Polarity(), 0x55, true);
    for (size_t i = 0; i < out.size(); ++i) g.v[i] = out[i];
  }
  return g;
}

Grid RandomImage(int width, int height, bool oneBit, unsigned seed, int64_t X, int64_t Y) {
  Grid g;
  g.x0 = X;
  g.y0 = Y;
  g.width = width;
  g.height = height;
  g.v.resize(size_t(width) * size_t(height));
  std::mt19937 rng(seed);
  // Blotches of ink and no ink so that some tiles are uniform.
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      int region = ((x / 700) + (y / 600)) % 3;
      int p;
      if (oneBit) {
        p = region == 0 ? 0 : region == 1 ? 1 : int(rng() & 1);
      } else {
        p = region == 0 ? 0 : region == 1 ? 255 : int((x * 7 + y * 3 + (rng() & 31)) & 255);
      }
      g.v[size_t(y) * size_t(width) + size_t(x)] = p;
    }
  }
  return g;
}

TEST(TilePyramidContent, EveryLevelEqualsTheBoxAveragesOfTheLevelBefore) {
  struct Case {
    int depth, width, height;
    int64_t X, Y;
    int polarity, group;
  };
  const Case cases[] = {
      {0, 2300, 1900, 0, 0, 0, 64},        // 1-bit: factors 1, 8
      {0, 4100, 1100, -50, -37, -1, 100},  // negative origin, inverted polarity, 1, 8, 32
      {0, 1701, 2333, 813, 5, 0, 512},     // origin off the tile grid
      {1, 2100, 1300, 0, 0, 0, 33},        // 8-bit: factors 1, 4, 16
      {1, 1500, 2049, -301, 259, -1, 256}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const bool oneBit = c.depth == kDepthOneBit;
    Grid image = RandomImage(c.width, c.height, oneBit, unsigned(i + 1), c.X, c.Y);
    TileMemoryManager manager;
    TilePyramid pyramid(manager, Layout(c.depth, c.width, c.height), c.polarity, c.X, c.Y);
    Feed(pyramid, image, c.depth, c.group, unsigned(i));
    EXPECT_TRUE(pyramid.Complete()) << "case " << i;
    EXPECT_FALSE(pyramid.WriteLines(0, 1)) << "case " << i;
    for (int y = 0; y < c.height; ++y) {
      ASSERT_EQ(pyramid.Lines()[y].buffer, nullptr);
      ASSERT_EQ(pyramid.Lines()[y].state, 3);
    }
    Grid expected = image;
    for (int l = 0; l < pyramid.Levels(); ++l) {
      TilePlane& plane = pyramid.Level(l);
      EXPECT_EQ(plane.IncompleteTiles(), 0) << "case " << i << " level " << l;
      if (l > 0) {
        const int r = plane.Factor() / pyramid.Level(l - 1).Factor();
        const bool fromOneBit = l == 1 && oneBit;
        expected = Coarser(expected, r, fromOneBit, c.X, c.Y, c.width, c.height, plane.Factor());
      }
      Grid got = ReadPlane(plane);
      ASSERT_EQ(got.x0, expected.x0) << "case " << i << " level " << l;
      ASSERT_EQ(got.width, expected.width) << "case " << i << " level " << l;
      ASSERT_EQ(got.height, expected.height) << "case " << i << " level " << l;
      int wrong = 0;
      for (size_t k = 0; k < got.v.size() && wrong < 5; ++k) {
        if (got.v[k] != expected.v[k]) {
          ++wrong;
          ADD_FAILURE() << "case " << i << " level " << l << " pixel " << k % size_t(got.width)
                        << "," << k / size_t(got.width) << ": " << got.v[k] << " expected "
                        << expected.v[k];
        }
      }
    }
  }
}

TEST(TilePyramidContent, TilesCompressedAlongTheWayReadBackExactly) {
  // Memory counts as short (mode 0) and every group comes 6 s after the
  // last: each first lock compresses the idle tiles, and reading the planes
  // decodes them again.
  struct Case {
    int depth, width, height;
    int64_t X, Y;
    int polarity;
  };
  const Case cases[] = {{0, 2100, 1400, -3, 7, 0}, {1, 1300, 1100, 5, -9, -1}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const bool oneBit = c.depth == kDepthOneBit;
    Grid image = RandomImage(c.width, c.height, oneBit, unsigned(i + 7), c.X, c.Y);
    platform::FakeTickClock clock(1000);
    TileMemoryManager manager(clock);
    TilePyramid pyramid(manager, Layout(c.depth, c.width, c.height), c.polarity, c.X, c.Y);
    Feed(pyramid, image, c.depth, 200, unsigned(i), &clock);
    EXPECT_GT(manager.Statistics().compressions, 0u) << "case " << i;
    Grid expected = image;
    for (int l = 0; l < pyramid.Levels(); ++l) {
      TilePlane& plane = pyramid.Level(l);
      if (l > 0) {
        const int r = plane.Factor() / pyramid.Level(l - 1).Factor();
        const bool fromOneBit = l == 1 && oneBit;
        expected = Coarser(expected, r, fromOneBit, c.X, c.Y, c.width, c.height, plane.Factor());
      }
      clock.Advance(6000);
      Grid got = ReadPlane(plane);
      EXPECT_TRUE(got.v == expected.v) << "case " << i << " level " << l;
    }
    EXPECT_GT(manager.Statistics().decompressions, 0u) << "case " << i;
  }
}

TEST(TilePyramidContent, UniformTilesKeepNoDataAndReadAsTheirValue) {
  for (int polarity : {0, -1}) {
    // Left half no ink, right half full ink, 1024 x 1024 (2 x 2 tiles).
    Grid image;
    image.width = image.height = 1024;
    image.v.resize(1024 * 1024);
    for (int y = 0; y < 1024; ++y) {
      for (int x = 0; x < 1024; ++x) {
        bool ink = x >= 512;
        image.v[size_t(y * 1024 + x)] = polarity == 0 ? int(ink) : int(!ink);
      }
    }
    TileMemoryManager manager;
    TilePyramid pyramid(manager, Layout(kDepthOneBit, 1024, 1024), polarity, 0, 0);
    Feed(pyramid, image, kDepthOneBit, 128, 3);
    TilePlane& level0 = pyramid.Level(0);
    for (int r = 0; r < 2; ++r) {
      EXPECT_EQ(level0.TileAt(0, r).mode, kTileNoInk);
      EXPECT_EQ(level0.TileAt(1, r).mode, kTileFullInk);
      EXPECT_EQ(level0.TileAt(0, r).working, nullptr);
      EXPECT_EQ(level0.TileAt(1, r).working, nullptr);
    }
    Grid got = ReadPlane(level0);
    EXPECT_EQ(got.v, image.v);
    // Level 1 (factor 8): 0 or 255 in the plane's polarity.
    TilePlane& level1 = pyramid.Level(1);
    std::vector<uint8_t> out(128);
    INT_RECT rect{0, 5, 128, 6};
    level1.ReadSampled(rect, nullptr, out.data(), 1, 1, true, false, polarity, 0, true);
    const uint8_t none = polarity ? 255 : 0;
    EXPECT_EQ(out[0], none);
    EXPECT_EQ(out[63], none);
    EXPECT_EQ(out[64], uint8_t(~none));
    // Unlocked complete tiles that are not uniform (here the one tile of
    // level 1) go to the idle list.
    EXPECT_EQ(manager.IdleCount(), 1);
  }
}

TEST(TilePlaneRead, OneBitCopiesAreExactWithPartialBytes) {
  Grid image = RandomImage(1300, 40, true, 9, 0, 0);
  TileMemoryManager manager;
  TilePyramid pyramid(manager, Layout(kDepthOneBit, 1300, 40), 0, 0, 0);
  Feed(pyramid, image, kDepthOneBit, 40, 1);
  TilePlane& plane = pyramid.Level(0);
  struct Case {
    int x0, x1, y;
  };
  const Case cases[] = {{3, 17, 0},      {500, 530, 7}, {509, 1030, 39}, {0, 1300, 20},
                        {1299, 1300, 1}, {-5, 9, 2},    {1290, 1310, 3}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const int n = c.x1 - c.x0, bytes = (n + 7) / 8;
    std::vector<uint8_t> out(size_t(bytes), 0xFF);
    INT_RECT rect{c.x0, c.y, c.x1, c.y + 1};
    plane.ReadSampled(rect, nullptr, out.data(), 1, 1, false, false, 0, 0, true);
    for (int k = 0; k < n; ++k) {
      int x = c.x0 + k;
      int expected = (x >= 0 && x < 1300) ? image.v[size_t(c.y * 1300 + x)] : 0;  // fill 0 outside
      ASSERT_EQ((out[size_t(k / 8)] >> (7 - k % 8)) & 1, expected)
          << "case " << i << " pixel " << k;
    }
  }
  // Wanted polarity differs: the image bits are inverted, the fill is not.
  std::vector<uint8_t> out(2, 0);
  INT_RECT rect{1292, 0, 1308, 1};
  plane.ReadSampled(rect, nullptr, out.data(), 1, 1, false, false, -1, 0xFF, true);
  for (int k = 0; k < 16; ++k) {
    int x = 1292 + k;
    int expected = x < 1300 ? 1 - image.v[size_t(x)] : 1;
    EXPECT_EQ((out[size_t(k / 8)] >> (7 - k % 8)) & 1, expected) << k;
  }
}

TEST(TilePlaneRead, ClipAndUnfilledOutputAndAbsentLines) {
  Grid image = RandomImage(600, 600, false, 4, 0, 0);
  TileMemoryManager manager;
  TilePyramid pyramid(manager, Layout(kDepthGrey, 600, 600), 0, 0, 0);
  // Only the first 100 lines arrive.
  Grid top = image;
  top.height = 100;
  top.v.resize(600 * 100);
  Feed(pyramid, top, kDepthGrey, 100, 1);
  TilePlane& plane = pyramid.Level(0);
  EXPECT_EQ(plane.RowsPresent(0, 600), 100);
  EXPECT_EQ(plane.RowsPresent(50, 60), 10);
  EXPECT_EQ(plane.RowsPresent(100, 200), 0);
  EXPECT_EQ(plane.RowsPresent(-3, 10), 0);
  // Lines 98..101 at 1:1 with a clip on x 10..20; unfilled leaves the rest.
  std::vector<uint8_t> out(30 * 4, 0x77);
  INT_RECT rect{0, 98, 30, 102};
  INT_RECT clip{10, 0, 20, 600};
  plane.ReadSampled(rect, &clip, out.data(), 1, 1, true, true, 0, 0, true);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 30; ++x) {
      int expected = (y < 2 && x >= 10 && x < 20) ? image.v[size_t((98 + y) * 600 + x)] : 0x77;
      ASSERT_EQ(out[size_t(y * 30 + x)], expected) << x << "," << y;
    }
  }
  // A 4 x 4 box over lines 96..99 and one over 100..103 (absent: fill).
  std::vector<uint8_t> boxes(2, 0);
  INT_RECT boxRect{2, 24, 3, 26};
  plane.ReadSampled(boxRect, nullptr, boxes.data(), 4, 4, true, false, 0, 0x33, true);
  uint32_t sum = 0;
  for (int y = 96; y < 100; ++y) {
    for (int x = 8; x < 12; ++x) sum += uint32_t(image.v[size_t(y * 600 + x)]);
  }
  EXPECT_EQ(boxes[0], sum / 16);
  EXPECT_EQ(boxes[1], 0x33);
  // allLines false: only the first present line of the box.
  plane.ReadSampled(boxRect, nullptr, boxes.data(), 4, 4, true, false, 0, 0x33, false);
  sum = 0;
  for (int x = 8; x < 12; ++x) sum += uint32_t(image.v[size_t(96 * 600 + x)]);
  EXPECT_EQ(boxes[0], sum / 4);
}

TEST(TilePlaneRead, SamplingErrors) {
  TileMemoryManager manager;
  TilePyramid grey(manager, Layout(kDepthGrey, 600, 600), 0, 0, 0);
  TilePyramid bits(manager, Layout(kDepthOneBit, 600, 600), 0, 0, 0);
  uint8_t out[4096];
  INT_RECT rect{0, 0, 1, 1};
  struct Case {
    TilePlane* plane;
    int ax, ay;
    bool out8, allLines;
    const char* text;
  };
  const Case cases[] = {
      {&grey.Level(0), 0, 1, true, true, "Sampling factor 0 x 1 is not positive"},
      {&bits.Level(0), 3, -1, true, true, "Sampling factor 3 x -1 is not positive"},
      {&grey.Level(0), 1, 1, false, true, "Cannot create lw data from ct"},
      {&bits.Level(0), 2, 2, false, true, "Cannot create sample lw data to lw"},
      {&grey.Level(0), 3, 1, true, true, nullptr},
      {&bits.Level(0), 24, 7, true, true, nullptr},
      {&grey.Level(0), 300, 300, true, false, nullptr},
      {&bits.Level(0), 1024, 1024, true, false, nullptr}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    try {
      c.plane->ReadSampled(rect, nullptr, out, c.ax, c.ay, c.out8, false, 0, 0, c.allLines);
      EXPECT_EQ(c.text, nullptr) << "case " << i;
    } catch (const ERROR_STRING& e) {
      ASSERT_NE(c.text, nullptr) << "case " << i << ": " << e.what();
      EXPECT_STREQ(e.what(), c.text) << "case " << i;
    }
  }
}

// Boxes of any size, also ones that cross tile edges and the image's
// edges, average exactly the image pixels they hold (x 255 for 1-bit).
TEST(TilePlaneRead, BoxesOfAnyFactorAverageTheImagePixelsTheyHold) {
  struct Case {
    int depth, width, height;
    int64_t X, Y;
    int ax, ay;
  };
  const Case cases[] = {
      {kDepthOneBit, 1201, 611, 0, 0, 3, 3},     {kDepthOneBit, 1201, 611, 0, 0, 7, 5},
      {kDepthOneBit, 1201, 611, 13, -9, 12, 12}, {kDepthOneBit, 1100, 300, 0, 0, 24, 9},
      {kDepthGrey, 803, 517, 0, 0, 3, 3},        {kDepthGrey, 803, 517, 0, 0, 6, 11},
      {kDepthGrey, 803, 517, -5, 7, 15, 15},     {kDepthGrey, 600, 300, 0, 0, 300, 2}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const bool oneBit = c.depth == kDepthOneBit;
    Grid image = RandomImage(c.width, c.height, oneBit, unsigned(i + 21), c.X, c.Y);
    TileMemoryManager manager;
    TilePyramid pyramid(manager, Layout(c.depth, c.width, c.height), 0, c.X, c.Y);
    Feed(pyramid, image, c.depth, 97, unsigned(i));
    TilePlane& plane = pyramid.Level(0);
    const int x0 = int(FloorDiv(c.X, c.ax)) - 1, x1 = int(CeilDiv(c.X + c.width, c.ax)) + 1;
    const int y0 = int(FloorDiv(c.Y, c.ay)) - 1, y1 = int(CeilDiv(c.Y + c.height, c.ay)) + 1;
    const int w = x1 - x0;
    std::vector<uint8_t> out(size_t(w) * size_t(y1 - y0));
    INT_RECT rect{x0, y0, x1, y1};
    plane.ReadSampled(rect, nullptr, out.data(), c.ax, c.ay, true, false, 0, 0x44, true);
    int wrong = 0;
    for (int oy = y0; oy < y1 && wrong < 5; ++oy) {
      for (int ox = x0; ox < x1 && wrong < 5; ++ox) {
        uint64_t sum = 0, count = 0;
        for (int64_t y = int64_t(oy) * c.ay; y < int64_t(oy + 1) * c.ay; ++y) {
          for (int64_t x = int64_t(ox) * c.ax; x < int64_t(ox + 1) * c.ax; ++x) {
            if (x < c.X || x >= c.X + c.width || y < c.Y || y >= c.Y + c.height) continue;
            sum += uint64_t(image.At(x, y));
            ++count;
          }
        }
        const int want = count == 0 ? 0x44 : int(oneBit ? sum * 255 / count : sum / count);
        const int got = out[size_t(oy - y0) * size_t(w) + size_t(ox - x0)];
        if (got != want) {
          ++wrong;
          ADD_FAILURE() << "case " << i << " box " << ox << "," << oy << ": " << got << " expected "
                        << want;
        }
      }
    }
  }
}

// Reads at a zoom from the level that divides it: boxes holding a level
// pixel cut by any side of the image (origins off the level grid) are exact
// box averages; the others average truncated averages (at most 2 below).
TEST(TilePyramidRead, ZoomedReadsAreExactWhereLevelPixelsAreCut) {
  struct Case {
    int depth, width, height;
    int64_t X, Y;
    int zoom, factor;
  };
  const Case cases[] = {
      {kDepthGrey, 1030, 701, -5, 13, 4, 4},   {kDepthGrey, 1030, 701, -5, 13, 12, 4},
      {kDepthGrey, 2100, 901, 3, -6, 16, 16},  {kDepthGrey, 1030, 701, -5, 13, 6, 1},
      {kDepthOneBit, 1601, 999, 7, -3, 8, 8},  {kDepthOneBit, 1601, 999, 7, -3, 24, 8},
      {kDepthOneBit, 1601, 999, 7, -3, 12, 1}, {kDepthOneBit, 4200, 600, 0, 0, 32, 32}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const bool oneBit = c.depth == kDepthOneBit;
    Grid image = RandomImage(c.width, c.height, oneBit, unsigned(i + 41), c.X, c.Y);
    TileMemoryManager manager;
    TilePyramid pyramid(manager, Layout(c.depth, c.width, c.height), 0, c.X, c.Y);
    Feed(pyramid, image, c.depth, 128, unsigned(i));
    TilePlane& level = pyramid.LevelForZoom(c.zoom, c.zoom);
    ASSERT_EQ(level.Factor(), c.factor) << "case " << i;
    const int z = c.zoom, f = c.factor;
    const int x0 = int(FloorDiv(c.X, z)) - 1, x1 = int(CeilDiv(c.X + c.width, z)) + 1;
    const int y0 = int(FloorDiv(c.Y, z)) - 1, y1 = int(CeilDiv(c.Y + c.height, z)) + 1;
    const int w = x1 - x0;
    std::vector<uint8_t> out(size_t(w) * size_t(y1 - y0));
    INT_RECT rect{x0, y0, x1, y1};
    pyramid.ReadZoomed(level, rect, nullptr, out.data(), z, z, true, false, 0, 0x44, true);
    auto cut = [&](int o, int64_t a, int64_t b) {
      return (a % f != 0 && FloorDiv(a, z) == o) || (b % f != 0 && FloorDiv(b - 1, z) == o);
    };
    int wrong = 0;
    for (int oy = y0; oy < y1 && wrong < 5; ++oy) {
      for (int ox = x0; ox < x1 && wrong < 5; ++ox) {
        uint64_t sum = 0, count = 0;
        for (int64_t y = int64_t(oy) * z; y < int64_t(oy + 1) * z; ++y) {
          for (int64_t x = int64_t(ox) * z; x < int64_t(ox + 1) * z; ++x) {
            if (x < c.X || x >= c.X + c.width || y < c.Y || y >= c.Y + c.height) continue;
            sum += uint64_t(image.At(x, y));
            ++count;
          }
        }
        const int exact = count == 0 ? 0x44 : int(oneBit ? sum * 255 / count : sum / count);
        const int got = out[size_t(oy - y0) * size_t(w) + size_t(ox - x0)];
        const bool mustBeExact =
            f == 1 || count == 0 || cut(ox, c.X, c.X + c.width) || cut(oy, c.Y, c.Y + c.height);
        if (mustBeExact ? got != exact : (got > exact || got < exact - 2)) {
          ++wrong;
          ADD_FAILURE() << "case " << i << " box " << ox << "," << oy << ": " << got
                        << (mustBeExact ? " exactly " : " about ") << exact;
        }
      }
    }
  }
}

TEST(TilePlaneRows, AStraddlingTileRowCompletesWithTheImageLinesItHolds) {
  // Origin y = 500 at level 0 (1-bit, 512-line tiles): tile row 0 holds
  // image lines 0..11 only; lines above the image never count.
  TileMemoryManager manager;
  TilePlane plane(manager, 1);
  plane.SetGeometry(Layout(kDepthOneBit, 100, 600), 0, 0, 500);
  ASSERT_EQ(plane.RowCounter(0), 12);
  EXPECT_EQ(plane.MarkRows(0, 11), 11);
  EXPECT_EQ(plane.IncompleteTiles(), 3);
  EXPECT_EQ(plane.MarkRows(5, 12), 1);
  EXPECT_EQ(plane.RowCounter(0), 0);
  EXPECT_EQ(plane.IncompleteTiles(), 2);
  // Marked lines without data: the completed tile is uniform no ink.
  EXPECT_EQ(plane.TileAt(0, 0).mode, kTileNoInk);
  EXPECT_EQ(plane.MarkRows(-4, 0), 0);
  EXPECT_EQ(plane.MarkRows(12, 700), 588);
  EXPECT_EQ(plane.IncompleteTiles(), 0);
}

// The prefetcher started further down: the plate's later rows came first
// (level-0 lines 1025..1399), then a group above them (301..699); lines
// 0..300 and 700..1024 are not loaded. A range whose last line is loaded
// counts only the loaded lines from its first one, at level 0 and at the
// coarser level (factor 4: a level line is present only when all four of
// its finer lines are), across tile rows (level 0 rows at 256, 512, 768,
// 1024; level 1 at 256); reads over the range give the image's pixels on
// loaded lines and the fill on the others.
TEST(TilePlaneRows, LaterRowsLoadedFirstCountOnlyTheLoadedLinesOfARange) {
  const int width = 1030, height = 1400, fill = 0x44;
  const Grid image = RandomImage(width, height, false, 77, 0, 0);
  TileMemoryManager manager;
  TilePyramid pyramid(manager, Layout(kDepthGrey, width, height), 0, 0, 0);
  ASSERT_EQ(pyramid.Levels(), 2);
  ASSERT_EQ(pyramid.Level(1).Factor(), 4);
  struct Group {
    int first, end;
  };
  const Group loaded[] = {{1025, height}, {301, 700}};
  for (const Group& g : loaded) WriteGroup(pyramid, image, kDepthGrey, g.first, g.end);
  const Grid levels[] = {image, Coarser(image, 4, false, 0, 0, width, height, 4)};
  // Whether every image line of a level line was loaded.
  auto present = [&](int level, int line) {
    const int f = pyramid.Level(level).Factor();
    for (int y = line * f; y < std::min(height, (line + 1) * f); ++y) {
      bool in = false;
      for (const Group& g : loaded) in = in || (y >= g.first && y < g.end);
      if (!in) return false;
    }
    return true;
  };

  struct Case {
    const char* what;
    int level, first, end, run;
  };
  const Case cases[] = {
      {"first line missing", 0, 1024, 1100, 0},
      {"only the last line loaded", 0, 1020, 1026, 0},
      {"middle missing", 0, 650, 1100, 50},
      {"all loaded, across a tile row", 0, 301, 700, 399},
      {"earlier tile row missing", 0, 250, 520, 0},
      {"coarse line of a partly loaded box", 1, 75, 77, 0},
      {"coarse, across a tile row", 1, 250, 300, 0},
      {"coarse, middle missing", 1, 170, 260, 5},
      {"coarse, all loaded", 1, 257, 350, 93},
  };
  for (const Case& c : cases) {
    TilePlane& plane = pyramid.Level(c.level);
    EXPECT_EQ(plane.RowsPresent(c.first, c.end), c.run) << c.what;
    const Grid& pixels = levels[c.level];
    std::vector<uint8_t> out(size_t(pixels.width) * size_t(c.end - c.first));
    INT_RECT rect{0, c.first, pixels.width, c.end};
    plane.ReadSampled(rect, nullptr, out.data(), 1, 1, true, false, 0, fill, true);
    for (int y = c.first; y < c.end; ++y) {
      const bool here = present(c.level, y);
      EXPECT_EQ(plane.LinePresent(y), here) << c.what << " line " << y;
      for (int x = 0; x < pixels.width; ++x) {
        const int want = here ? pixels.At(x, y) : fill;
        ASSERT_EQ(out[size_t(y - c.first) * size_t(pixels.width) + size_t(x)], want)
            << c.what << " pixel " << x << "," << y;
      }
    }
  }
}

TEST(TileMemory, UnlockedTilesAreIdleWithTheirLastUse) {
  platform::FakeTickClock clock(5000);
  TileMemoryManager manager(clock);
  TilePlane plane(manager, 1);
  plane.SetGeometry(Layout(kDepthGrey, 600, 300), 0, 0, 0);
  Tile& tile = plane.TileAt(1, 0);
  manager.LockTile(tile);
  ASSERT_NE(tile.working, nullptr);
  EXPECT_EQ(tile.working[100], 0);  // new data reads as no ink
  tile.mode = kTileWriting;
  manager.LockTile(tile);
  clock.Advance(250);
  manager.UnlockTile(tile);
  EXPECT_EQ(manager.IdleCount(), 0);  // still locked once
  manager.UnlockTile(tile);
  EXPECT_EQ(manager.IdleCount(), 1);
  EXPECT_EQ(tile.lastUse, 5250u);
  manager.LockTile(tile);  // locking takes it out of the idle list
  EXPECT_EQ(manager.IdleCount(), 0);
  manager.UnlockTile(tile);
  manager.CancelKey(plane);
  EXPECT_EQ(manager.IdleCount(), 0);
  auto counters = manager.Statistics();
  EXPECT_EQ(counters.lockCalls, 3u);
  EXPECT_EQ(counters.firstLocks, 2u);
  EXPECT_EQ(counters.releases, 2u);
}

}  // namespace
