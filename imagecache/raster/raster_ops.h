// Raster line operations: plain, re-entrant functions on 1-bit lines (eight
// pixels per byte, first pixel in the most significant bit) and 8-bit lines
// (one byte per pixel, three for three-sample lines), used by the tile
// planes, the image cache, the resampler and the overlay renderers.
//
// Positions and counts are pixels unless bytes are said. No function keeps
// state between calls; the blend table is built once per process (thread
// safe) and only read afterwards, so any thread may call anything here.
#pragma once

#include <cstdint>

// Number of set bits of each byte value.
extern const uint8_t kBitCount[256];
// Each byte value with its bit order reversed (mirrors 1-bit lines).
extern const uint8_t kBitReverse[256];
// kEdgeMask[n]: the first n bits (most significant first) set, n = 0..8;
// kEdgeMaskInverse[n] is its complement.
extern const uint8_t kEdgeMask[9];
extern const uint8_t kEdgeMaskInverse[9];

// Edge modes of CopyBits: what happens to the bits of the first and last
// destination byte that lie outside the copied range.
enum BitCopyEdge : int { kEdgeClear = 0, kEdgeSet = 1, kEdgeKeep = 2 };

// Complements count bytes; returns count.
int InvertBytes(uint8_t* buffer, int count);

// Copies bitCount bits from source bit srcBit to destination bit dstBit.
// Edge mode 0 clears, 2 keeps, any other value sets the bits of the first
// and last destination byte outside the range. Reads only the source bytes
// that hold copied bits and writes only the destination bytes that do.
void CopyBits(uint8_t* dst, int64_t dstBit, const uint8_t* src, int64_t srcBit, int64_t bitCount,
              int edgeMode);

// Adds pixelCount pixels of line from firstPixel on into sums, moving to
// the next sum after every factor pixels (a last partial group adds only
// its pixels). depth 0: 1-bit, adds set bits; depth 2 or 3: three samples
// per pixel into three consecutive sums per group; any other: 8-bit bytes.
void AddBoxSums(uint32_t* sums, const uint8_t* line, int depth, int factor, int pixelCount,
                int firstPixel);

// out[i] = sums[i] * 255 / divisor (fromOneBit) or sums[i] / divisor.
void NormaliseBoxSums(uint8_t* out, const uint32_t* sums, int count, uint32_t divisor,
                      bool fromOneBit);

// Byte raster operation codes (d destination, s source).
enum RasterOp : int {
  kRopAnd = 0,      // d AND s
  kRopOr = 1,       // d OR s
  kRopNand = 2,     // NOT (d AND s)
  kRopAndNot = 4,   // d AND NOT s
  kRopOrNot = 5,    // d OR NOT s
  kRopNandNot = 6,  // NOT (d AND NOT s)
  kRopXor = 8,      // d XOR s
  kRopXnor = 10     // d XOR NOT s
};
// Combines count source bytes into the destination by code. Any other code
// raises ERROR_RES "Assert failed: %x" with 0xFF00.
void ByteRasterOp(uint8_t* dst, const uint8_t* src, int count, int code);

// Sets pixels first <= x < end: 1-bit lines (depth 0) to 1 (value != 0) or
// 0; 8-bit lines (depth 1) to 0xFF or 0x00; other depths raise ERROR_STRING
// "Cannot mask color images". Nothing when first >= end.
void FillSpan(uint8_t* line, int first, int end, int value, int depth);

// Set pixels of a 1-bit line with first <= x < end (0 when first >= end).
int CountBitsInSpan(const uint8_t* line, int first, int end);

// Set bits of the 64-bit value high:low.
int CountBits64(uint32_t low, uint32_t high);

// The smallest power of two (from 1) not below value.
double SmallestPowerOfTwo(double value);

// Resampling kinds.
enum ResampleKind : int { kResampleBilinear = 1, kResampleNearest = 2, kResampleAverage = 3 };
// Makes count output bytes from cur (lineBytes bytes; the next line follows
// at cur + lineBytes, the kinds 1 and 3 read it) for x = startX + i * step
// and the vertical fraction between the two lines. Reads never pass the
// last byte of either line (pixel g + 1 is taken as g at the line's end).
// Other kinds write nothing.
void ResampleLine(uint8_t* out, const uint8_t* cur, int lineBytes, double startX, double fraction,
                  double step, int count, int kind);

// Decodes runs: control byte n >= 128 repeats the next byte 257 - n times,
// n < 128 copies the next n + 1 bytes. Writes at most outCapacity bytes and
// stops at the first run that does not fit or is cut short by the input's
// end; returns the input bytes used (and the bytes written in *written).
int RunDecode(const uint8_t* input, int inputLength, uint8_t* output, int outCapacity,
              int* written = nullptr);

// The blend table T[i][j] = (i * j + 128) / 255, built on first use.
using BlendRow = uint8_t[256];
const BlendRow* BlendTable();

// Colours one separation line (ink amounts, 0 = none) into three channels
// (bytes of the colour's low, middle and high byte), stepping each channel
// pointer by pixelStep per pixel. Colours are 0x00BBGGRR; an overprint
// colour of 0xFFFFFF means none. Pixels without ink are left alone.
void BlendSeparation(uint8_t* channel0, uint8_t* channel1, uint8_t* channel2,
                     const uint8_t* separation, int count, int pixelStep, uint32_t colour,
                     int mixMode, uint32_t overprintColour, uint32_t backgroundColour,
                     bool blackMask);

// With o = opacity * 255 rounded: line[i] = T[line[i]][255 - T[other[i]][o]].
void DarkenByOpacity(uint8_t* line, const uint8_t* other, int count, double opacity);
