/*
 * Checks RasterLayout's line and block arithmetic against fixed expected values. A parameterized
 * table drives AlignLineBytes over depth, interleave, width, samples and alignment. Separate tests
 * cover the defaults, BlockBytes, PixelSamples, FromRect's axis exchange, the overflow errors and
 * CheckSize's refusals. Each test builds a fresh RasterLayout, sets only the fields it needs, and
 * reads back both the return value and the fields the call writes (bytesPerLine, samples, height,
 * linesPerBlock). Error cases are caught as ERROR_STRING and matched on their exact message text.
 */
#include "imagefiles/core/raster_layout.h"

#include <gtest/gtest.h>

#include <climits>

#include "foundation/errors.h"

namespace {

// One row of the table: the four layout fields set before the call, the alignment in bits passed
// to AlignLineBytes, then the expected byte count and the expected sample count after the call.
struct AlignCase {
  int depth, interleave, width, samples, alignBits;
  int bytes, samplesAfter;
};

class AlignLineBytesTest : public ::testing::TestWithParam<AlignCase> {};

TEST_P(AlignLineBytesTest, GivesTheTableValue) {
  const AlignCase c = GetParam();
  RasterLayout layout;
  layout.depth = c.depth;
  layout.interleave = c.interleave;
  layout.width = c.width;
  layout.samples = c.samples;
  EXPECT_EQ(layout.AlignLineBytes(c.alignBits), c.bytes);
  // The byte count is checked twice, as the return value and as bytesPerLine, so the call must
  // both store and return it.
  EXPECT_EQ(layout.bytesPerLine, c.bytes);
  // samples is read back because the call may change it: the row with depth 2 and interleave 2
  // starts at 1 sample and expects 3.
  EXPECT_EQ(layout.samples, c.samplesAfter);
}

// First rows traced: ten pixels at depth 0 with no alignment expect 2 bytes, and with 32-bit
// alignment they expect 4, the two bytes padded to one 32-bit word.
INSTANTIATE_TEST_SUITE_P(Table, AlignLineBytesTest,
                         ::testing::Values(
                             // One bit: planes padded to the alignment, one byte per pixel when
                             // pixel-interleaved, packed planes within the line otherwise.
                             AlignCase{0, 0, 10, 1, 0, 2, 1}, AlignCase{0, 0, 10, 1, 32, 4, 1},
                             AlignCase{0, 1, 33, 1, 32, 8, 1}, AlignCase{0, 2, 10, 1, 0, 10, 1},
                             AlignCase{0, 2, 10, 1, 32, 12, 1}, AlignCase{0, 3, 10, 3, 32, 8, 3},
                             // Eight bits.
                             AlignCase{1, 0, 10, 1, 32, 12, 1}, AlignCase{2, 2, 10, 1, 0, 30, 3},
                             AlignCase{4, 2, 10, 1, 32, 40, 4}, AlignCase{3, 3, 10, 1, 32, 36, 3},
                             AlignCase{4, 4, 10, 1, 8, 50, 5}, AlignCase{2, 4, 10, 1, 8, 40, 4}));

// An interleave outside the known values leaves bytesPerLine as it was, so the preset 77 comes
// back even with width 10.
TEST(RasterLayout, DefaultsAndUnknownInterleave) {
  RasterLayout layout;
  EXPECT_EQ(layout.depth, 1);
  EXPECT_EQ(layout.interleave, 2);
  EXPECT_EQ(layout.samples, 1);
  EXPECT_EQ(layout.width, 0);
  layout.interleave = 5;
  layout.bytesPerLine = 77;
  layout.width = 10;
  EXPECT_EQ(layout.AlignLineBytes(0), 77);
}

// With line interleave and 3 samples, BlockBytes(-1) spans all 16 lines of every sample, 100 × 16
// × 3 = 4800, and BlockBytes(2) spans 100 × 2 × 3 = 600. With pixel interleave samples no longer
// multiply, giving 1600. PixelSamples is 1 for line interleave, 4 at the four-sample depth, and
// follows samples (2) at grey.
TEST(RasterLayout, BlockBytesAndPixelSamples) {
  RasterLayout layout;
  layout.interleave = kInterleaveLines;
  layout.samples = 3;
  layout.bytesPerLine = 100;
  layout.linesPerBlock = 16;
  EXPECT_EQ(layout.BlockBytes(-1), 4800);
  EXPECT_EQ(layout.BlockBytes(2), 600);
  EXPECT_EQ(layout.PixelSamples(), 1);
  layout.interleave = kInterleavePixels;
  EXPECT_EQ(layout.BlockBytes(-1), 1600);
  layout.depth = kDepthFourSample;
  EXPECT_EQ(layout.PixelSamples(), 4);
  layout.depth = kDepthGrey;
  layout.samples = 2;
  EXPECT_EQ(layout.PixelSamples(), 2);
}

// The rect is 100 × 50. Rotations given as quarter turns (1, 3) or as degrees (90, 270) exchange
// the axes: width 50 is returned, height becomes 100, and linesPerBlock follows the new height.
// Rotations 0, 2 and 180 keep the axes.
TEST(RasterLayout, FromRectExchangesAxesForQuarterTurns) {
  INT_RECT rect{10, 20, 110, 70};  // 100 x 50
  for (int rotation : {0, 2, 180}) {
    RasterLayout layout;
    layout.FromRect(rect, rotation, 0);
    EXPECT_EQ(layout.width, 100) << rotation;
    EXPECT_EQ(layout.height, 50) << rotation;
  }
  for (int rotation : {1, 3, 90, 270}) {
    RasterLayout layout;
    EXPECT_EQ(layout.FromRect(rect, rotation, 0), 50) << rotation;
    EXPECT_EQ(layout.height, 100) << rotation;
    EXPECT_EQ(layout.linesPerBlock, 100) << rotation;
    EXPECT_TRUE(rotationSwapsAxes(rotation));
  }
  EXPECT_FALSE(rotationSwapsAxes(180));
}

// INT_MAX pixels at the four-sample depth cannot fit an int byte count, and 4096 lines of 1 MiB
// make 2^32 bytes. Both must throw with the sizes in the message rather than return a wrapped
// number.
TEST(RasterLayout, OversizedValuesRaiseInsteadOfWrapping) {
  RasterLayout layout;
  layout.depth = kDepthFourSample;
  layout.interleave = kInterleavePlanesInLineExtra;
  layout.width = INT_MAX;
  try {
    layout.AlignLineBytes(32);
    FAIL() << "no error";
  } catch (const ERROR_STRING& e) {
    EXPECT_STREQ(e.what(), "Line of 2147483647 pixels is too long");
  }

  layout = RasterLayout();
  layout.bytesPerLine = 1 << 20;
  layout.linesPerBlock = 1 << 12;
  try {
    layout.BlockBytes(-1);
    FAIL() << "no error";
  } catch (const ERROR_STRING& e) {
    EXPECT_STREQ(e.what(), "Block of 4096 lines of 1048576 bytes is too large");
  }
}

// Refused cases: a zero or negative side, a side one above kMaxRasterSide, and a block of 0 lines
// or of more lines than the height. A kMaxRasterSide square with one line per block must pass; its
// nullptr text marks it as the case that must not throw.
TEST(RasterLayout, CheckSizeRefusesAbsurdGeometry) {
  struct Case {
    int width, height, lines;
    const char* text;
  } cases[] = {
      {0, 10, 1, "Unsupported image size 0x10"},
      {kMaxRasterSide + 1, 10, 1, "Unsupported image size 16777217x10"},
      {10, -5, 1, "Unsupported image size 10x-5"},
      {10, 10, 0, "Unsupported block size: 0 lines"},
      {10, 10, 11, "Unsupported block size: 11 lines"},
      {kMaxRasterSide, kMaxRasterSide, 1, nullptr},
  };
  for (const Case& c : cases) {
    RasterLayout layout;
    layout.width = c.width;
    layout.height = c.height;
    layout.linesPerBlock = c.lines;
    if (c.text == nullptr) {
      EXPECT_NO_THROW(layout.CheckSize());
      continue;
    }
    try {
      layout.CheckSize();
      ADD_FAILURE() << "no error for " << c.text;
    } catch (const ERROR_STRING& e) {
      EXPECT_STREQ(e.what(), c.text);
    }
  }
}

}  // namespace
