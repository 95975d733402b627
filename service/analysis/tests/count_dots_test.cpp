/*
 * Checks how the dot counter splits an area and counts it, using FakeAreaSource as the image. The
 * GridSplit tests check that an area's inner part in whole 8 x 8 boxes, plus its strips, covers
 * every pixel exactly once. The countChannelDots tests compare counts against sums taken pixel by
 * pixel, for 1-bit and 8-bit sources, repeated boxes, and areas that run past the image. The
 * countDots tests check reading in bands, logging, empty areas and the zoom-8 table.
 */
#include "service/analysis/count_dots.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "foundation/text_output.h"
#include "service/analysis/tests/fake_area_source.h"

namespace {

// Unlike a silent log, it keeps every written line so a test can compare the last one.
class NullLog : public TEXT_OUTPUT {
 public:
  void WriteA(const char* text) override { lines.push_back(text); }
  std::vector<std::string> lines;
};

// Counts how often each pixel of rect is covered by the split's parts.
std::vector<int> Coverage(const Rectangle& r, const GridSplit& split) {
  // The counts are stored row by row, relative to r's top-left corner; each entry should end at
  // exactly 1.
  int w = r.x1 - r.x0, h = r.y1 - r.y0;
  std::vector<int> cover(size_t(w) * h, 0);
  auto add = [&](int x0, int y0, int x1, int y1) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        // A part reaching outside r fails the test and is not counted, so it cannot hide a gap
        // elsewhere.
        if (x < r.x0 || x >= r.x1 || y < r.y0 || y >= r.y1) {
          ADD_FAILURE() << "part outside the rectangle at " << x << "," << y;
          continue;
        }
        ++cover[size_t(y - r.y0) * w + (x - r.x0)];
      }
  };
  // The inner part is given in zoom-8 boxes, so its corners are multiplied by 8 to get pixels.
  add(8 * split.inner.x0, 8 * split.inner.y0, 8 * split.inner.x1, 8 * split.inner.y1);
  for (const Rectangle& s : split.strips) add(s.x0, s.y0, s.x1, s.y1);
  return cover;
}

TEST(GridSplit, EveryPixelOnceForRectanglesOfAnySign) {
  // A fixed seed makes the 300 random rectangles the same on every run; edges from -40 to 40 put
  // many of them partly or wholly at negative coordinates.
  std::mt19937 random(7);
  std::uniform_int_distribution<int> edge(-40, 40), size(1, 40);
  // These fixed cases cover no whole box, exactly one box, a grid-aligned box at negative
  // coordinates, and a single pixel.
  std::vector<Rectangle> rects = {{3, 3, 13, 13},   {3, 0, 5, 16}, {0, 0, 8, 8},
                                  {-9, -9, -1, -1}, {7, 7, 9, 9},  {0, 0, 1, 1}};
  for (int i = 0; i < 300; ++i) {
    int x = edge(random), y = edge(random);
    rects.push_back({x, y, x + size(random), y + size(random)});
  }
  for (const Rectangle& r : rects) {
    std::vector<int> cover = Coverage(r, splitOnByteGrid(r));
    for (size_t i = 0; i < cover.size(); ++i)
      ASSERT_EQ(cover[i], 1) << "rect " << r.x0 << "," << r.y0 << "," << r.x1 << "," << r.y1
                             << " pixel " << i;
  }
}

TEST(GridSplit, SmallAreasAreCountedInStripsOnly) {
  // No 8-pixel column lies wholly within 3..13, so the inner part is empty. The 10 x 10 area falls
  // into two strips of 10 x 5 rows, split at the grid line y = 8.
  GridSplit a = splitOnByteGrid({3, 3, 13, 13});
  EXPECT_TRUE(a.inner.Empty());
  EXPECT_EQ(RectPixels(a.strips[0]), 50);  // rows 3 to 8
  EXPECT_EQ(RectPixels(a.strips[1]), 50);  // rows 8 to 13
  EXPECT_TRUE(a.strips[2].Empty());
  EXPECT_TRUE(a.strips[3].Empty());

  // Rows 0..16 lie on the grid, so the top and bottom strips are empty, and the 2 x 16 columns
  // fall into strip 2.
  GridSplit b = splitOnByteGrid({3, 0, 5, 16});
  EXPECT_TRUE(b.inner.Empty());
  EXPECT_TRUE(b.strips[0].Empty());
  EXPECT_TRUE(b.strips[1].Empty());
  EXPECT_EQ(RectPixels(b.strips[2]), 32);  // columns 3 to 5
  EXPECT_TRUE(b.strips[3].Empty());
}

struct Pattern {
  const char* name;
  std::function<int(int, int)> pixel;
};

std::vector<Pattern> Patterns() {
  return {
      {"full", [](int, int) { return 1; }},
      {"empty", [](int, int) { return 0; }},
      {"checker", [](int x, int y) { return (x + y) & 1; }},
      {"noise",
       [](int x, int y) {
         // An irregular pattern that depends only on x and y, so every count can be recomputed in
         // the test.
         return int((uint32_t(x) * 2654435761u ^ uint32_t(y) * 40503u) >> 7) % 3 == 0;
       }},
      {"quarter", [](int x, int y) { return (x % 2 == 0 && y % 2 == 0) ? 1 : 0; }},
  };
}

TEST(CountChannelDots, OneBitCountsAreExact) {
  NullLog log;
  // Inside a 99 x 101 image, and over each of its edges and corners (the
  // right and bottom edges cut zoom-8 boxes; outside there is no ink).
  std::vector<Rectangle> rects = {
      {0, 0, 99, 101},   {3, 3, 13, 13},   {3, 0, 5, 16},      {5, 7, 93, 61},
      {17, 1, 18, 99},   {0, 0, 64, 64},   {61, 9, 130, 50},   {9, 70, 50, 140},
      {-21, 9, 30, 50},  {9, -13, 50, 30}, {90, 93, 107, 111}, {-9, -9, 109, 111},
      {99, 0, 120, 101}, {-8, -8, 0, 0},   {96, 96, 99, 101},
  };
  for (const Pattern& pattern : Patterns()) {
    for (const Rectangle& r : rects) {
      FakeAreaSource source(99, 101, pattern.pixel);
      DotCount count = countChannelDots(source, nullptr, r, false, nullptr, log);
      int64_t expected = 0;
      // Ink is summed only over the image's 99 x 101 pixels, while the total counts every pixel of
      // r, including those outside the image.
      for (int y = std::max(r.y0, 0); y < std::min(r.y1, 101); ++y)
        for (int x = std::max(r.x0, 0); x < std::min(r.x1, 99); ++x)
          expected += pattern.pixel(x, y) ? 1 : 0;
      EXPECT_EQ(count.dots, expected) << pattern.name << " " << r.x0 << "," << r.y0;
      EXPECT_EQ(count.total, RectPixels(r));
    }
  }
}

TEST(CountChannelDots, FullAndEmptyAreasGiveHundredAndZero) {
  NullLog log;
  FakeAreaSource full(100, 100, [](int, int) { return 1; });
  EXPECT_DOUBLE_EQ(
      countChannelDots(full, nullptr, {0, 0, 100, 100}, false, nullptr, log).Percentage(), 100.0);
  FakeAreaSource empty(100, 100, [](int, int) { return 0; });
  EXPECT_DOUBLE_EQ(
      countChannelDots(empty, nullptr, {0, 0, 100, 100}, false, nullptr, log).Percentage(), 0.0);
}

TEST(CountChannelDots, InnerPartIsReadAtZoomEightAndEdgesAtFullResolution) {
  NullLog log;
  FakeAreaSource source(100, 100, [](int, int) { return 1; });
  // The inner boxes run from ceil(3/8) = 1 to floor(93/8) = 11, which is pixels 8..88.
  countChannelDots(source, nullptr, {3, 3, 93, 93}, false, nullptr, log);
  ASSERT_FALSE(source.reads.empty());
  // The first read is the inner part in zoom-8 pixels: 1..11 both ways.
  EXPECT_EQ(source.reads[0].x0, 1);
  EXPECT_EQ(source.reads[0].x1, 11);
  int64_t fullResolutionPixels = 0;
  for (size_t i = 1; i < source.reads.size(); ++i)
    fullResolutionPixels += RectPixels(source.reads[i]);
  // The area holds 90 x 90 pixels and the inner part 80 x 80, so the full-resolution reads must
  // add up to exactly the 1700 pixels between them.
  EXPECT_EQ(fullResolutionPixels, 90 * 90 - 80 * 80);
}

TEST(CountChannelDots, ContoneSumsByteValues) {
  NullLog log;
  // Inside the image, and over all of its edges.
  for (const Rectangle& r : {Rectangle{2, 3, 47, 38}, Rectangle{-5, -7, 61, 45}}) {
    FakeAreaSource source(
        50, 40, [](int x, int y) { return (x * 7 + y * 3) % 256; }, true);
    DotCount count = countChannelDots(source, nullptr, r, true, nullptr, log);
    int64_t expected = 0;
    for (int y = std::max(r.y0, 0); y < std::min(r.y1, 40); ++y)
      for (int x = std::max(r.x0, 0); x < std::min(r.x1, 50); ++x)
        expected += (x * 7 + y * 3) % 256;
    EXPECT_EQ(count.dots, expected) << r.x0;
    // For contone, each pixel's byte value is summed and the total is 255 per pixel, so a full-ink
    // pixel counts as one whole pixel.
    EXPECT_EQ(count.total, RectPixels(r) * 255);
  }
}

// A box of 37 x 23 pixels (no multiple of 8, nor on the 8-pixel grid)
// repeated: each output pixel shows the box pixel it folds onto.
TEST(CountChannelDots, ARepeatedBoxCountsThePixelsOfItsCopiesFromReadsWithinTheBox) {
  NullLog log;
  const Rectangle box{5, 7, 42, 30};
  // This maps v into [a, b) even when v is negative. For example, x = 3 with the box 5..42 gives
  // (-2 % 37 + 37) % 37 + 5 = 40.
  auto fold = [](int64_t v, int a, int b) { return a + ((v - a) % (b - a) + (b - a)) % (b - a); };
  const std::vector<Rectangle> rects = {
      {9, 9, 30, 20},     // inside copy (0, 0)
      {30, 20, 60, 50},   // over the seams of four copies
      {-100, -77, 3, 1},  // left of and above the image, many copies
      {1, 2, 1000, 3},    // a row over 27 copies
      {40, 28, 44, 32},   // 4 x 4 around a corner of the box
      {-1000, -1000, 1000, 1000},
  };
  for (const Pattern& pattern : Patterns()) {
    for (const Rectangle& r : rects) {
      FakeAreaSource source(99, 101, pattern.pixel);
      source.repeatBox = box;
      RegionMm region{0.5, 0.7, 4.2, 3.0};
      const DotCount count = countChannelDots(source, &region, r, false, nullptr, log);
      int64_t expected = 0;
      for (int64_t y = r.y0; y < r.y1; ++y)
        for (int64_t x = r.x0; x < r.x1; ++x)
          expected += pattern.pixel(int(fold(x, box.x0, box.x1)), int(fold(y, box.y0, box.y1)));
      EXPECT_EQ(count.dots, expected) << pattern.name << " " << r.x0 << "," << r.y0;
      EXPECT_EQ(count.total, RectPixels(r));
      // Read as the image is, never more than the box (whole copies are
      // read once and counted as often as the area holds them) and the
      // area's own pixels.
      int64_t read = 0;
      for (size_t i = 0; i < source.reads.size(); ++i) {
        EXPECT_FALSE(source.regions[i]);
        read += RectPixels(source.reads[i]);
      }
      EXPECT_LE(read, std::min(RectPixels(r), 4 * RectPixels(box))) << r.x0 << "," << r.y0;
    }
  }
}

TEST(CountChannelDots, AnEmptyRepeatBoxShowsNoInk) {
  NullLog log;
  FakeAreaSource source(99, 101, [](int, int) { return 1; });
  // A box of zero width has no pixels to repeat, so the area has no ink but still counts 50 x 50
  // pixels in its total, and nothing is read.
  source.repeatBox = Rectangle{5, 7, 5, 30};
  RegionMm region{0.5, 0.7, 0.5, 3.0};
  const DotCount count = countChannelDots(source, &region, {0, 0, 50, 50}, false, nullptr, log);
  EXPECT_EQ(count.dots, 0);
  EXPECT_EQ(count.total, 2500);
  EXPECT_TRUE(source.reads.empty());
}

TEST(CountDots, ReadsBandsOf1024LinesAndLogs) {
  NullLog log;
  FakeAreaSource source(10, 3000, [](int, int y) { return y % 2; });
  source.Configure(1, false, false, nullptr);
  RegionMm region{0, 0, 1, 1};
  // Odd rows are ink: rows 0..2500 hold 1250 odd rows of 10 pixels each.
  EXPECT_EQ(countDots(source, &region, {0, 0, 10, 2500}, 1, log), 1250 * 10);
  ASSERT_EQ(source.reads.size(), 3u);
  // The reads come in bands of 0..1024, 1024..2048 and 2048..2500, and only the first is checked
  // for carrying the region.
  EXPECT_EQ(source.reads[0].y1, 1024);
  EXPECT_EQ(source.reads[1].y0, 1024);
  EXPECT_EQ(source.reads[2].y1, 2500);
  EXPECT_TRUE(source.regions[0]);
  ASSERT_FALSE(log.lines.empty());
  EXPECT_EQ(log.lines.back(), "GetImageInfo: Dots within (0, 0, 10, 2500): 12500 pixels");
}

TEST(CountDots, EmptyRectangleReadsNothing) {
  NullLog log;
  FakeAreaSource source(10, 10, [](int, int) { return 1; });
  EXPECT_EQ(countDots(source, nullptr, {5, 5, 5, 9}, 1, log), 0);
  // A rectangle with y1 below y0 is treated as empty, just like a zero-width one.
  EXPECT_EQ(countDots(source, nullptr, {5, 9, 8, 2}, 1, log), 0);
  EXPECT_TRUE(source.reads.empty());
}

TEST(CountDots, TableTurnsZoomEightAveragesBackIntoDots) {
  // Every count of set pixels in an 8 x 8 box, averaged to a byte, comes back.
  NullLog log;
  for (int k = 0; k <= 64; ++k) {
    // The first k pixels of the box are set in row order. All 65 counts from 0 to 64 must come
    // back from the averaged byte, so the table must tell each count apart.
    FakeAreaSource source(8, 8, [k](int x, int y) { return y * 8 + x < k; });
    source.Configure(8, false, true, nullptr);
    EXPECT_EQ(countDots(source, nullptr, {0, 0, 1, 1}, 8, log), k);
  }
}

}  // namespace
