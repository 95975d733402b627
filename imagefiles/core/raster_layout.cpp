/*
 * Computes a RasterLayout's line and block sizes from its width, depth, interleave and samples,
 * and checks its dimensions. The arithmetic runs in 64 bits and throws rather than return a size
 * above INT_MAX. FromRect sets the dimensions from a rectangle, then aligns the lines;
 * AlignLineBytes and PixelSamples also update samples from the depth.
 */
#include "imagefiles/core/raster_layout.h"

#include <climits>

#include "foundation/errors.h"

namespace {

// Used with x not negative and a positive, where they round up to a multiple and divide rounding
// up.
int64_t RoundUp(int64_t x, int64_t a) { return (x + a - 1) / a * a; }
int64_t CeilDiv(int64_t x, int64_t a) { return (x + a - 1) / a; }

}  // namespace

bool rotationSwapsAxes(int rotation) {
  return rotation == 1 || rotation == 3 || rotation == 90 || rotation == 270;
}

int RasterLayout::AlignLineBytes(int alignBits) {
  // alignBits 0 means byte alignment. Example: 32 gives a = 32 bits and A = 4 bytes. A one-bit
  // planar line of 1001 pixels then takes 4 x 32 = 128 bytes, and an 8-bit pixel-interleaved RGB
  // line of 1001 pixels takes RoundUp(3003, 4) = 3004.
  int64_t a = alignBits == 0 ? 8 : alignBits;
  // A is the alignment in bytes; alignments below a byte pad to a byte.
  int64_t A = a / 8 > 0 ? a / 8 : 1;
  if (a < 8) a = 8;
  if (depth == kDepthRGB || depth == kDepthRGBAlt) {
    samples = 3 + (interleave == kInterleavePlanesInLineExtra ? 1 : 0);
  } else if (depth == kDepthFourSample) {
    samples = 4 + (interleave == kInterleavePlanesInLineExtra ? 1 : 0);
  }
  // An unknown interleave keeps the earlier bytesPerLine, though samples may already have changed
  // above.
  if (interleave < 0 || interleave > kInterleavePlanesInLineExtra) return bytesPerLine;
  if (width < 0) throwErrorString("Line of %d pixels is too long", width);
  const int64_t W = width;
  const int64_t S = samples;
  int64_t bytes = 0;
  // Planar and line-interleaved layouts store one sample per line, so a line holds only width
  // pixels.
  const bool planes = interleave == kInterleavePlanar || interleave == kInterleaveLines;
  if (depth == kDepthOneBit) {
    if (planes) {
      bytes = A * CeilDiv(W, a);
    } else if (interleave == kInterleavePixels) {
      bytes = RoundUp(W, A);  // one byte per pixel
    } else {
      bytes = RoundUp(CeilDiv(W, 8) * S, A);
    }
  } else {
    if (planes) {
      bytes = RoundUp(W, A);
    } else if (interleave == kInterleavePixels) {
      bytes = RoundUp(W * S, A);
    } else {
      bytes = S * RoundUp(W, A);
    }
  }
  if (bytes < 0 || bytes > INT_MAX) throwErrorString("Line of %d pixels is too long", width);
  bytesPerLine = static_cast<int32_t>(bytes);
  return bytesPerLine;
}

int RasterLayout::FromRect(const INT_RECT& rect, int rotation, int alignBits) {
  int64_t w = int64_t(rect.right) - rect.left;
  int64_t h = int64_t(rect.bottom) - rect.top;
  // Quarter turns in either numbering, steps or degrees, swap width and height.
  if (rotationSwapsAxes(rotation)) {
    int64_t t = w;
    w = h;
    h = t;
  }
  if (w < INT_MIN || w > INT_MAX || h < INT_MIN || h > INT_MAX) {
    throwErrorString("Unsupported image size %lldx%lld", static_cast<long long>(w),
                     static_cast<long long>(h));
  }
  width = static_cast<int32_t>(w);
  height = static_cast<int32_t>(h);
  // The whole rectangle is one block.
  linesPerBlock = height;
  return AlignLineBytes(alignBits);
}

int RasterLayout::PixelSamples() {
  if (interleave != kInterleavePixels) return 1;
  if (depth == kDepthRGB || depth == kDepthRGBAlt) {
    samples = 3;
  } else if (depth == kDepthFourSample) {
    samples = 4;
  }
  return samples;
}

int RasterLayout::BlockBytes(int lines) const {
  int64_t n = lines == -1 ? linesPerBlock : lines;
  int64_t bytes = int64_t(bytesPerLine) * n;
  // Line interleave stores each image line once per sample, so a block holds samples times as many
  // stored lines.
  if (interleave == kInterleaveLines) bytes *= samples;
  if (n < 0 || bytesPerLine < 0 || bytes < 0 || bytes > INT_MAX) {
    throwErrorString("Block of %lld lines of %d bytes is too large", static_cast<long long>(n),
                     bytesPerLine);
  }
  return static_cast<int>(bytes);
}

void RasterLayout::CheckSize() const {
  if (width < 1 || width > kMaxRasterSide || height < 1 || height > kMaxRasterSide) {
    throwErrorString("Unsupported image size %dx%d", width, height);
  }
  // A block may not have more lines than the image.
  if (linesPerBlock < 1 || linesPerBlock > height) {
    throwErrorString("Unsupported block size: %d lines", linesPerBlock);
  }
}
