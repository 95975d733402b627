// RasterLayout: the geometry of one raster as it is stored (sample depth,
// interleave, size, bytes per line, lines per block, samples per pixel). A
// plain record of seven 32-bit integers, copied by value between image
// files, tile planes, caches, renderers and output drivers.
//
// Sizes computed here use 64-bit arithmetic; a result that does not fit a
// 32-bit byte count raises ERROR_STRING instead of wrapping.
#pragma once

#include <cstdint>

#include "foundation/local_time.h"  // INT_RECT

// Longest side (pixels or lines) an image file may declare. Larger values come
// only from damaged or hostile files; refusing them early keeps every later
// size (line records, tiles, block buffers) within reach.
constexpr int kMaxRasterSide = 1 << 24;

// Depth kinds.
enum RasterDepth : int32_t {
  kDepthOneBit = 0,     // one bit per sample
  kDepthGrey = 1,       // eight bits, one sample
  kDepthRGB = 2,        // eight bits, three samples
  kDepthRGBAlt = 3,     // eight bits, three samples
  kDepthFourSample = 4  // eight bits, four samples
};

// Interleave kinds.
enum RasterInterleave : int32_t {
  kInterleavePlanar = 0,            // each line holds one sample plane
  kInterleaveLines = 1,             // a block line is one line record per sample
  kInterleavePixels = 2,            // the samples of a pixel lie together
  kInterleavePlanesInLine = 3,      // the sample planes of a line follow one another
  kInterleavePlanesInLineExtra = 4  // as 3 with one extra sample
};

struct RasterLayout {
  int32_t depth = kDepthGrey;
  int32_t interleave = kInterleavePixels;
  int32_t width = 0;
  int32_t height = 0;
  int32_t bytesPerLine = 0;
  int32_t linesPerBlock = 0;
  int32_t samples = 1;

  // Computes, stores and returns bytes per line for lines padded to
  // alignBits bits (0 means 8). Depth kinds 2 to 4 first set the samples (3,
  // 3, 4; one more for interleave 4). An interleave above 4 leaves bytes per
  // line as it is. A negative width or a result above INT32_MAX raises
  // ERROR_STRING "Line of %d pixels is too long".
  int AlignLineBytes(int alignBits);
  // Width and height from the rectangle (exchanged for rotations 1, 3, 90
  // and 270), lines per block = height, then AlignLineBytes(alignBits).
  int FromRect(const INT_RECT& rect, int rotation, int alignBits);
  // Samples of one pixel: 1 unless interleave is 2; for interleave 2 it sets
  // and returns 3 for depth kinds 2 and 3, 4 for depth kind 4, and the stored
  // samples for depth kinds 0 and 1.
  int PixelSamples();
  // Bytes of `lines` lines (-1: lines per block), times the samples for a
  // line-interleaved layout. Raises ERROR_STRING "Block of %d lines of %d
  // bytes is too large" when that passes INT32_MAX or lines is negative.
  int BlockBytes(int lines) const;
  // Raises ERROR_STRING "Unsupported image size %dx%d" unless width and
  // height lie in 1..kMaxRasterSide, and "Unsupported block size: %d lines"
  // unless lines per block lies in 1..height.
  void CheckSize() const;
};

// True for rotations 1, 3, 90 and 270.
bool rotationSwapsAxes(int rotation);
