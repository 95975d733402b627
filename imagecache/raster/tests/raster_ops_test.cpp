// Raster line operations against straightforward pixel-by-pixel references
// (written here from the definitions, not from the optimised code), one
// table of cases per operation.
#include "imagecache/raster/raster_ops.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "foundation/errors.h"

namespace {

// Pixel x of a 1-bit line lives in byte x / 8, most significant bit first: x = 10 reads byte 1
// with mask 0x20. Every reference in this file assumes this bit order.
int GetBit(const std::vector<uint8_t>& v, int x) { return (v[size_t(x / 8)] >> (7 - x % 8)) & 1; }
// Sets or clears pixel x in the same most-significant-first order; any non-zero b sets it.
void SetBit(std::vector<uint8_t>& v, int x, int b) {
  uint8_t m = uint8_t(0x80 >> (x % 8));
  if (b) {
    v[size_t(x / 8)] |= m;
  } else {
    v[size_t(x / 8)] &= uint8_t(~m);
  }
}
// The same n and seed always give the same bytes, so a failing case can be rerun exactly. Only the
// low 8 bits of each generator draw are kept.
std::vector<uint8_t> RandomBytes(size_t n, unsigned seed) {
  std::mt19937 r(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = uint8_t(r());
  return v;
}

// Rebuilds each table entry from its definition. kBitCount counts set bits. kBitReverse mirrors
// bit b to bit 7 - b, so 0x01 maps to 0x80 and 0x06 to 0x60. kEdgeMask[n] keeps the top n bits (n
// = 3 gives 0xE0), and kEdgeMaskInverse is its complement.
TEST(RasterTables, BitCountReverseAndEdgeMasks) {
  for (int i = 0; i < 256; ++i) {
    int n = 0, rev = 0;
    for (int b = 0; b < 8; ++b) {
      n += (i >> b) & 1;
      if (i & (1 << b)) rev |= 0x80 >> b;
    }
    EXPECT_EQ(kBitCount[i], n) << i;
    EXPECT_EQ(kBitReverse[i], rev) << i;
  }
  const uint8_t masks[9] = {0x00, 0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE, 0xFF};
  for (int n = 0; n <= 8; ++n) {
    EXPECT_EQ(kEdgeMask[n], masks[n]);
    EXPECT_EQ(kEdgeMaskInverse[n], uint8_t(~masks[n]));
  }
}

TEST(RasterInvert, ComplementsEveryByte) {
  struct Case {
    std::vector<uint8_t> in, out;
  };
  // The return value must be the byte count, including 0 for the empty line, which must also leave
  // nothing changed.
  const Case cases[] = {{{}, {}}, {{0x00}, {0xFF}}, {{0x0F, 0xA5, 0xFF}, {0xF0, 0x5A, 0x00}}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    std::vector<uint8_t> v = cases[i].in;
    EXPECT_EQ(InvertBytes(v.data(), int(v.size())), int(v.size())) << i;
    EXPECT_EQ(v, cases[i].out) << i;
  }
}

// The reference: bit by bit, then the edge bits of the first and last byte.
std::vector<uint8_t> ReferenceCopy(std::vector<uint8_t> dst, int dstBit,
                                   const std::vector<uint8_t>& src, int srcBit, int count,
                                   int mode) {
  // A non-positive count returns the destination untouched, so no edge bits are cleared or set
  // either; case {4, 4, 0, 0} relies on this.
  if (count <= 0) return dst;
  for (int k = 0; k < count; ++k) SetBit(dst, dstBit + k, GetBit(src, srcBit + k));
  // The first and last destination bytes touched. For dstBit 6 and count 5 these are bytes 0 and
  // 1, and the edge bits are 0..5 and 11..15. When both are the same byte it is visited twice,
  // which changes nothing.
  int firstByte = dstBit / 8, lastByte = (dstBit + count - 1) / 8;
  for (int byte : {firstByte, lastByte}) {
    for (int b = 0; b < 8; ++b) {
      int x = byte * 8 + b;
      if (x >= dstBit && x < dstBit + count) continue;
      // Mode 0 clears the edge bits and mode 2 keeps them. Every other mode, such as the 1 and 7
      // in the table, sets them to 1.
      if (mode == 0) SetBit(dst, x, 0);
      if (mode != 0 && mode != 2) SetBit(dst, x, 1);
    }
  }
  return dst;
}

TEST(RasterCopyBits, MatchesTheBitByBitReference) {
  struct Case {
    int dstBit, srcBit, count, mode;
  };
  // Each case gives destination and source bit offsets, a bit count and an edge mode. The largest
  // end, 5 + 517 bits, still fits the 1024 bits of the 128-byte buffers.
  const Case cases[] = {{6, 3, 5, 2},  {6, 3, 5, 0},  {6, 3, 5, 1},     {0, 0, 8, 0},
                        {0, 0, 64, 2}, {3, 3, 40, 0}, {1, 7, 100, 2},   {7, 0, 1, 0},
                        {7, 0, 1, 1},  {5, 2, 3, 7},  {13, 29, 200, 0}, {0, 5, 517, 1},
                        {4, 4, 0, 0},  {2, 6, 11, 2}, {8, 1, 16, 0},    {15, 0, 129, 1}};
  const std::vector<uint8_t> src = RandomBytes(128, 7);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    // A fresh random destination for each case, so kept edge bits have varied values to check.
    std::vector<uint8_t> dst = RandomBytes(128, 100 + unsigned(i));
    // The reference works on its own copy of dst, taken before CopyBits writes. The whole 128-byte
    // buffer is compared, so a stray write anywhere fails the case.
    std::vector<uint8_t> expected = ReferenceCopy(dst, c.dstBit, src, c.srcBit, c.count, c.mode);
    CopyBits(dst.data(), c.dstBit, src.data(), c.srcBit, c.count, c.mode);
    EXPECT_EQ(dst, expected) << "case " << i;
  }
  // Every offset pair and short length, each edge mode.
  for (int d = 0; d < 8; ++d) {
    for (int s = 0; s < 8; ++s) {
      for (int n = 1; n < 30; ++n) {
        for (int mode = 0; mode < 3; ++mode) {
          // Eight bytes hold the longest span here, offset 7 plus 29 bits. ASSERT_EQ ends the test
          // at the first mismatch instead of repeating it for every later combination.
          std::vector<uint8_t> dst = RandomBytes(8, unsigned(d * 1000 + s * 100 + n));
          auto expected = ReferenceCopy(dst, d, src, s, n, mode);
          CopyBits(dst.data(), d, src.data(), s, n, mode);
          ASSERT_EQ(dst, expected) << d << " " << s << " " << n << " " << mode;
        }
      }
    }
  }
}

TEST(RasterCopyBits, FiveBitsFromThreeToSixKeepsTheOtherBits) {
  const uint8_t src[1] = {0b00010110};  // bits 3..7 = 1 0 1 1 0
  uint8_t dst[2] = {0b10101010, 0b01010101};
  CopyBits(dst, 6, src, 3, 5, kEdgeKeep);
  // Destination bits 6..10 become 1 0 1 1 0; bits 0..5 and 11..15 stay.
  EXPECT_EQ(dst[0], 0b10101010);
  // Bits 8, 9 and 10 become 1 1 0, replacing 0 1 0; the low five bits 10101 stay, giving
  // 0b11010101.
  EXPECT_EQ(dst[1], 0b11010101);
}

TEST(RasterCopyBits, WritesNoByteOutsideTheRange) {
  std::vector<uint8_t> src(4, 0xFF);
  std::vector<uint8_t> dst(6, 0x5A);
  // The pointer is already one byte in and the bit offset adds another byte, so bytes 2 and 3 take
  // the sixteen set bits. Both edge bytes are fully covered, so clearing has nothing to clear, and
  // the 0x5A neighbours must survive.
  CopyBits(dst.data() + 1, 8, src.data(), 0, 16, kEdgeClear);
  EXPECT_EQ(dst, (std::vector<uint8_t>{0x5A, 0x5A, 0xFF, 0xFF, 0x5A, 0x5A}));
}

// Sums pixels in groups of factor consecutive pixels counted from first. Depth 0 adds bits. Depths
// 2 and 3 add three bytes per pixel into three consecutive sums per group. Any other depth adds
// one byte per pixel. For factor 4 and count 30 the groups are 0..7, the last holding only two
// pixels.
std::vector<uint32_t> ReferenceSums(const std::vector<uint8_t>& line, int depth, int factor,
                                    int count, int first, size_t sums) {
  std::vector<uint32_t> out(sums, 0);
  for (int k = 0; k < count; ++k) {
    // g counts groups from first, not from the start of the line, so an odd first shifts which
    // pixels are read but not which sums they go to.
    int x = first + k, g = k / factor;
    if (depth == 0) {
      out[size_t(g)] += uint32_t(GetBit(line, x));
    } else if (depth == 2 || depth == 3) {
      for (int c = 0; c < 3; ++c) out[size_t(3 * g + c)] += line[size_t(3 * x + c)];
    } else {
      out[size_t(g)] += line[size_t(x)];
    }
  }
  return out;
}

TEST(RasterBoxSums, MatchTheReferenceForEveryDepthAndFactor) {
  struct Case {
    int depth, factor, count, first;
  };
  const Case cases[] = {// 1-bit: masks within a byte, whole bytes, partial last groups, odd starts.
                        {0, 1, 64, 0},
                        {0, 1, 13, 0},
                        {0, 2, 64, 0},
                        {0, 2, 11, 0},
                        {0, 4, 512, 0},
                        {0, 4, 30, 0},
                        {0, 8, 512, 0},
                        {0, 8, 61, 0},
                        {0, 8, 1003, 16},
                        {0, 16, 512, 0},
                        {0, 16, 100, 0},
                        {0, 24, 250, 8},
                        {0, 32, 512, 64},
                        {0, 8, 40, 3},
                        {0, 3, 50, 5},
                        {0, 128, 600, 0},
                        {0, 5, 33, 0},
                        {0, 64, 500, 16},
                        // 8-bit and three-sample lines.
                        {1, 1, 100, 0},
                        {1, 4, 256, 0},
                        {1, 4, 255, 3},
                        {1, 7, 90, 1},
                        {2, 2, 40, 0},
                        {3, 3, 40, 2},
                        {4, 4, 64, 0}};
  const std::vector<uint8_t> line = RandomBytes(4096, 11);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    // Three sums per group plus one spare. Every slot the depth does not fill must keep its
    // starting 5, which catches writes past the last group.
    const size_t n = size_t((c.count + c.factor - 1) / c.factor) * 3 + 1;
    std::vector<uint32_t> sums(n, 5);  // sums add to what is there
    auto expected = ReferenceSums(line, c.depth, c.factor, c.count, c.first, n);
    // The expected values carry the same starting 5, so AddBoxSums must add to each slot, not
    // overwrite it.
    for (auto& e : expected) e += 5;
    AddBoxSums(sums.data(), line.data(), c.depth, c.factor, c.count, c.first);
    EXPECT_EQ(sums, expected) << "case " << i;
  }
}

TEST(RasterBoxSums, OneBitFactorEightAddsOneByteCountPerSum) {
  // 0xFF has eight set bits, 0x81 two and 0x00 none, one byte per group of eight pixels.
  const uint8_t line[3] = {0xFF, 0x81, 0x00};
  uint32_t sums[3] = {0, 0, 0};
  AddBoxSums(sums, line, 0, 8, 24, 0);
  EXPECT_EQ(sums[0], 8u);
  EXPECT_EQ(sums[1], 2u);
  EXPECT_EQ(sums[2], 0u);
}

TEST(RasterBoxSums, Normalise) {
  struct Case {
    uint32_t sum, divisor;
    bool oneBit;
    uint8_t out;
  };
  // These cases fit sum * 255 / divisor truncated for one-bit input: 32 of 64 gives 127.5, so 127,
  // and 7 of 8 gives 223. Otherwise they fit sum / divisor truncated: 100 / 16 gives 6 and 15 / 16
  // gives 0.
  const Case cases[] = {{64, 64, true, 255}, {32, 64, true, 127},        {1, 64, true, 3},
                        {0, 64, true, 0},    {255 * 16, 16, false, 255}, {100, 16, false, 6},
                        {7, 8, true, 223},   {15, 16, false, 0}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    // 0xAA is a sentinel, so an expected 0 shows the result was really written.
    uint8_t out = 0xAA;
    NormaliseBoxSums(&out, &cases[i].sum, 1, cases[i].divisor, cases[i].oneBit);
    EXPECT_EQ(out, cases[i].out) << "case " << i;
  }
}

TEST(RasterByteOps, EveryCodeOnEveryLength) {
  struct Case {
    int code;
    uint8_t (*f)(uint8_t d, uint8_t s);
  };
  // Each code is paired with its per-byte formula of destination d and source s. Codes left out,
  // such as 3, 7, 9 and 11, are the ones the next test expects to be rejected.
  const Case cases[] = {{0, [](uint8_t d, uint8_t s) { return uint8_t(d & s); }},
                        {1, [](uint8_t d, uint8_t s) { return uint8_t(d | s); }},
                        {2, [](uint8_t d, uint8_t s) { return uint8_t(~(d & s)); }},
                        {4, [](uint8_t d, uint8_t s) { return uint8_t(d & ~s); }},
                        {5, [](uint8_t d, uint8_t s) { return uint8_t(d | ~s); }},
                        {6, [](uint8_t d, uint8_t s) { return uint8_t(~(d & ~s)); }},
                        {8, [](uint8_t d, uint8_t s) { return uint8_t(d ^ s); }},
                        {10, [](uint8_t d, uint8_t s) { return uint8_t(d ^ ~s); }}};
  const auto src = RandomBytes(40, 3);
  for (const Case& c : cases) {
    // Lengths 0 to 37 in 40-byte buffers: bytes from n on must keep their random values, and n = 0
    // must change nothing. The destination seed is fixed, so every code starts from the same
    // bytes.
    for (int n = 0; n <= 37; ++n) {
      auto dst = RandomBytes(40, 4);
      auto expected = dst;
      for (int i = 0; i < n; ++i) expected[size_t(i)] = c.f(dst[size_t(i)], src[size_t(i)]);
      ByteRasterOp(dst.data(), src.data(), n, c.code);
      ASSERT_EQ(dst, expected) << "code " << c.code << " length " << n;
    }
  }
}

TEST(RasterByteOps, AnUnknownCodeIsAnAssertionFailure) {
  uint8_t a = 1, b = 2;
  // Each code must throw ERROR_STRING with exactly this message. Reaching ADD_FAILURE means the
  // call returned normally.
  for (int code : {3, 7, 9, 11, -1, 255}) {
    try {
      ByteRasterOp(&a, &b, 1, code);
      ADD_FAILURE() << code;
    } catch (const ERROR_STRING& e) {
      EXPECT_STREQ(e.what(), "Assert failed: ff00");
    }
  }
}

TEST(RasterFillSpan, OneBitAndEightBitSpans) {
  struct Case {
    int depth, first, end, value;
  };
  // Spans are half-open, [first, end), so the cases with end at or before first expect the line
  // unchanged. At depth 1 any non-zero value fills with 0xFF, so 7 does too.
  const Case cases[] = {{0, 0, 8, 1}, {0, 3, 5, 1},  {0, 3, 5, 0},   {0, 5, 29, 1},
                        {0, 7, 9, 0}, {0, 0, 64, 0}, {0, 10, 10, 1}, {0, 12, 4, 1},
                        {1, 2, 9, 7}, {1, 0, 16, 0}, {1, 5, 5, 1}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    // Each case gets its own random line, so untouched pixels differ from filled ones.
    auto line = RandomBytes(16, unsigned(i));
    auto expected = line;
    for (int x = c.first; x < c.end; ++x) {
      if (c.depth == 0) {
        SetBit(expected, x, c.value != 0);
      } else {
        expected[size_t(x)] = c.value != 0 ? 0xFF : 0x00;
      }
    }
    FillSpan(line.data(), c.first, c.end, c.value, c.depth);
    EXPECT_EQ(line, expected) << "case " << i;
  }
}

TEST(RasterFillSpan, ColourLinesCannotBeMasked) {
  uint8_t line[8] = {};
  // Depths 2, 3 and 4 must each throw with exactly this message.
  for (int depth : {2, 3, 4}) {
    try {
      FillSpan(line, 0, 4, 1, depth);
      ADD_FAILURE() << depth;
    } catch (const ERROR_STRING& e) {
      EXPECT_STREQ(e.what(), "Cannot mask color images");
    }
  }
}

TEST(RasterCountBits, SpansAnd64BitValues) {
  const auto line = RandomBytes(64, 9);
  // Half-open bit spans on a 512-bit line. {0, 0} and {5, 3} must count nothing, and {0, 512}
  // counts the whole line.
  const int spans[][2] = {{0, 0},   {5, 3},    {0, 1},    {3, 5},   {7, 8}, {0, 8},
                          {1, 300}, {13, 511}, {64, 200}, {0, 512}, {9, 17}};
  for (const auto& s : spans) {
    int expected = 0;
    for (int x = s[0]; x < s[1]; ++x) expected += GetBit(line, x);
    EXPECT_EQ(CountBitsInSpan(line.data(), s[0], s[1]), expected) << s[0] << "-" << s[1];
  }
  struct Case {
    uint32_t low, high;
    int n;
  };
  // CountBits64 adds the set bits of both halves: 0x0F0F0F0F has 16 and 0x3 has two, giving 18.
  const Case cases[] = {{0, 0, 0},
                        {1, 0, 1},
                        {0, 0x80000000u, 1},
                        {0xFFFFFFFFu, 0xFFFFFFFFu, 64},
                        {0x0F0F0F0Fu, 0x3u, 18}};
  for (const Case& c : cases) EXPECT_EQ(CountBits64(c.low, c.high), c.n);
}

TEST(RasterSmallestPowerOfTwo, Table) {
  // Each value maps to the smallest power of two not below it, and anything up to 1, including 0
  // and negative values, maps to 1. So 1.0001 gives 2 and 1025 gives 2048.
  const double cases[][2] = {{-3, 1}, {0, 1}, {0.5, 1},     {1, 1},      {1.0001, 2},
                             {2, 2},  {3, 4}, {1024, 1024}, {1025, 2048}};
  for (const auto& c : cases) EXPECT_EQ(SmallestPowerOfTwo(c[0]), c[1]) << c[0];
}

TEST(RasterResample, Kinds) {
  // Two lines of six pixels, the second following the first.
  const uint8_t lines[12] = {0, 100, 200, 50, 10, 255, 40, 140, 240, 90, 20, 255};
  struct Case {
    int kind;
    double start, fraction, step;
    std::vector<uint8_t> out;
  };
  // Nearest ignores the fraction: start 0.5 with step 1.5 samples 0.5, 2, 3.5 and 5, giving pixels
  // 0, 2, 3 and 5. In the third bilinear case x = 2.25 gives 200 + 0.25 * (50 - 200) = 162.5 on
  // the current line and 240 + 0.25 * (90 - 240) = 202.5 on the next. Their midpoint, 182.5,
  // truncates to 182.
  const Case cases[] = {
      // Nearest: integer part of start + i * step on the current line.
      {2, 0.0, 0.0, 1.0, {0, 100, 200, 50}},
      {2, 0.5, 0.7, 1.5, {0, 200, 50, 255}},
      // Bilinear: x = 0.5 -> (next 0/140 mix) etc., truncated.
      {1, 0.5, 0.0, 1.0, {50, 150, 125, 30}},
      {1, 0.5, 1.0, 1.0, {90, 190, 165, 55}},
      {1, 0.25, 0.5, 2.0, {45, 182, 75}},
      // Averaging, step 1: h = 0.5; f = 0.5 lies within half a step of both
      // lines: t = 0 < h -> (cur[g] + next[g]) / 2.
      {3, 0.0, 0.5, 1.0, {20, 120, 220, 70}},
      // t = 0.5 is neither < h nor 1 - t < h: the four pixels / 4.
      {3, 0.5, 0.5, 1.0, {70, 170, 145, 42}},
      // Step 0.5: h = 0.75; f = 0.2 < h -> the current line only; t = 0.5 -> average of two.
      {3, 0.5, 0.2, 1.0, {50, 150, 125, 30}},
      {3, 0.1, 0.8, 0.5, {40, 40, 140, 140}},
      // Other kinds write nothing.
      {0, 0.0, 0.0, 1.0, {7, 7}},
      {4, 0.0, 0.0, 1.0, {7, 7}}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    // Output starts as 7, so kinds that write nothing leave it visibly untouched.
    std::vector<uint8_t> out(c.out.size(), 7);
    ResampleLine(out.data(), lines, 6, c.start, c.fraction, c.step, int(out.size()), c.kind);
    EXPECT_EQ(out, c.out) << "case " << i;
  }
}

TEST(RasterResample, TheLastPixelNeverReadsPastItsLine) {
  // Pixel g + 1 at the line's end is the last pixel again, not the next
  // line's first byte.
  const uint8_t lines[4] = {10, 20, 200, 200};
  uint8_t out[1];
  // Position 1.5 on a two-pixel line pairs pixel 1 with itself, giving 20. Reading on into the
  // next line's 200 would give 110.
  ResampleLine(out, lines, 2, 1.5, 0.0, 1.0, 1, kResampleBilinear);
  EXPECT_EQ(out[0], 20);
}

TEST(RasterRunDecode, RunsAndCopies) {
  struct Case {
    std::vector<uint8_t> in;
    int used;
    std::vector<uint8_t> out;
  };
  // The cases fit this rule for a control byte c: below 128 it copies the next c + 1 bytes; from
  // 128 up it repeats the next byte 257 - c times, so 255 gives two copies and 254 three. The
  // return value counts the input bytes used, and written counts the output bytes.
  const Case cases[] = {{{}, 0, {}},
                        {{0, 42}, 2, {42}},
                        {{2, 1, 2, 3}, 4, {1, 2, 3}},
                        {{255, 9}, 2, {9, 9}},
                        {{254, 7, 1, 5, 6}, 5, {7, 7, 7, 5, 6}},
                        // A copy cut short by the end of the input stops before it.
                        {{1, 5, 3, 1}, 3, {5, 3}},
                        // A run without its byte stops too.
                        {{0, 8, 200}, 2, {8}}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Only the first written bytes are compared; the 0xEE fill after them is not checked here.
    std::vector<uint8_t> out(256, 0xEE);
    int written = -1;
    EXPECT_EQ(RunDecode(cases[i].in.data(), int(cases[i].in.size()), out.data(), 256, &written),
              cases[i].used)
        << "case " << i;
    ASSERT_EQ(written, int(cases[i].out.size())) << "case " << i;
    EXPECT_TRUE(std::equal(cases[i].out.begin(), cases[i].out.end(), out.begin())) << "case " << i;
  }
  // Control byte 128 gives 129 copies; the output limit is never passed.
  const uint8_t in[2] = {128, 0x33};
  std::vector<uint8_t> out(200, 0);
  int written = 0;
  EXPECT_EQ(RunDecode(in, 2, out.data(), 200, &written), 2);
  EXPECT_EQ(written, 129);
  EXPECT_EQ(out[128], 0x33);
  // out[129] still being 0 shows the run stopped at 129 bytes.
  EXPECT_EQ(out[129], 0);
  // With room for only 128 bytes, the 129-byte run is not started at all: no input is used and
  // nothing is written.
  EXPECT_EQ(RunDecode(in, 2, out.data(), 128, &written), 0);
  EXPECT_EQ(written, 0);
}

TEST(RasterBlend, TableValues) {
  const BlendRow* T = BlendTable();
  // Entries are the rounded product i * j / 255. For T[128][128], (16384 + 128) / 255 = 64.75,
  // which truncates to 64.
  EXPECT_EQ(T[255][255], 255);
  EXPECT_EQ(T[255][0], 0);
  EXPECT_EQ(T[128][128], 64);
  for (int i = 0; i < 256; ++i) {
    for (int j = 0; j < 256; ++j) ASSERT_EQ(T[i][j], (i * j + 128) / 255) << i << "," << j;
  }
}

TEST(RasterBlend, SeparationIntoThreeChannels) {
  const BlendRow* T = BlendTable();
  struct Case {
    uint8_t ink;
    uint8_t before[3];
    uint32_t colour;
    int mix;
    uint32_t overprint, background;
    bool black;
    uint8_t after[3];
  };
  // mult inverts channel c, scales it by ink k, and multiplies pixel x by the complement of that.
  // opaque first lightens x toward white by k, then applies the same ink product, so at k = 255 it
  // yields c whatever x was.
  auto mult = [&](uint8_t x, uint8_t k, uint8_t c) { return T[x][255 - T[k][255 - c]]; };
  auto opaque = [&](uint8_t x, uint8_t k, uint8_t c) {
    return T[255 - T[255 - k][255 - x]][255 - T[k][255 - c]];
  };
  // In the last case the pixel 1, 2, 3 equals background 0x030201 read with channel 0 in the low
  // byte. So it is coloured with 0x0000FFFF as usual instead of taking overprint 0x11.
  const Case cases[] = {
      // No ink: nothing changes.
      {0, {1, 2, 3}, 0x00FF00FF, 0, 0xFFFFFF, 0xFFFFFF, false, {1, 2, 3}},
      // Black mask.
      {9, {1, 2, 3}, 0x00FF00FF, 0, 0xFFFFFF, 0xFFFFFF, true, {0, 0, 0}},
      // Multiplying mix: full cyan ink (0x00FFFF00: R 0, G FF, B FF) over white.
      {255, {255, 255, 255}, 0x00FFFF00, 0, 0xFFFFFF, 0xFFFFFF, false, {0, 255, 255}},
      {128,
       {200, 100, 50},
       0x00123456,
       0,
       0xFFFFFF,
       0xFFFFFF,
       false,
       {mult(200, 128, 0x56), mult(100, 128, 0x34), mult(50, 128, 0x12)}},
      // Opaque mix: full ink shows the ink's colour whatever lies beneath.
      {255, {0, 0, 0}, 0x00123456, 1, 0xFFFFFF, 0xFFFFFF, false, {0x56, 0x34, 0x12}},
      {77,
       {10, 220, 130},
       0x00123456,
       1,
       0xFFFFFF,
       0xFFFFFF,
       false,
       {opaque(10, 77, 0x56), opaque(220, 77, 0x34), opaque(130, 77, 0x12)}},
      // Overprint colour: background pixels coloured normally, others take it.
      {255, {255, 255, 255}, 0x00FFFF00, 0, 0x000000FF, 0xFFFFFF, false, {0, 255, 255}},
      {255, {0, 255, 255}, 0x0000FFFF, 0, 0x000000FF, 0xFFFFFF, false, {0xFF, 0, 0}},
      {100,
       {1, 2, 3},
       0x0000FFFF,
       0,
       0x00000011,
       0x00030201,
       false,
       {mult(1, 100, 0xFF), mult(2, 100, 0xFF), mult(3, 100, 0)}}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    // Pixels three bytes apart (R, G, B), channel 0 the low byte.
    uint8_t rgb[6] = {c.before[0], c.before[1], c.before[2], 5, 6, 7};
    // Only the first of the two pixels has ink. The second has 0, and its first byte must stay 5.
    const uint8_t sep[2] = {c.ink, 0};
    BlendSeparation(rgb, rgb + 1, rgb + 2, sep, 2, 3, c.colour, c.mix, c.overprint, c.background,
                    c.black);
    EXPECT_EQ(rgb[0], c.after[0]) << "case " << i;
    EXPECT_EQ(rgb[1], c.after[1]) << "case " << i;
    EXPECT_EQ(rgb[2], c.after[2]) << "case " << i;
    EXPECT_EQ(rgb[3], 5) << "case " << i;
  }
}

TEST(RasterBlend, DarkenByOpacity) {
  const BlendRow* T = BlendTable();
  struct Case {
    uint8_t line, other;
    double opacity;
    uint8_t out;
  };
  // The cases fit T[line][255 - T[other][a]], with a = 255 at opacity 1.0 and 128 at 0.5. For 255
  // over 128 at full opacity this gives T[255][127] = 127, and opacity 0 leaves the line as it
  // was.
  const Case cases[] = {{200, 255, 0.0, 200},
                        {200, 0, 1.0, 200},
                        {200, 255, 1.0, 0},
                        {255, 255, 1.0, 0},
                        {255, 128, 1.0, 127},
                        {0, 255, 0.5, 0},
                        {100, 200, 0.5, T[100][255 - T[200][128]]}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    uint8_t line = cases[i].line;
    DarkenByOpacity(&line, &cases[i].other, 1, cases[i].opacity);
    EXPECT_EQ(line, cases[i].out) << "case " << i;
  }
}

}  // namespace
