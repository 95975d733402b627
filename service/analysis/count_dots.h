// Dot counting for the image analysis: the set dots of an area of one
// channel, and the dot percentage of a channel's area (one-bit data counted
// on the 8-pixel grid at zoom 8 inside and at full resolution on the edges,
// so that no pixel is counted twice).
//
// Plain functions; they use the AreaReader given (one thread at a time) and
// write their progress lines to the log given.
#pragma once

#include <array>
#include <cstdint>

#include "service/analysis/analysis_area.h"

class TEXT_OUTPUT;

// Lines of one band of a count, and the most bytes one band's buffer may
// take (fewer lines are read at a time when lines are wider).
constexpr int kCountBandLines = 1024;
constexpr int64_t kCountBufferBytes = int64_t{1} << 27;

// The set dots of rect, read band by band from source (configured by the
// caller). bitsPerPixel 2 or more: each output byte v stands for
// (128 + v * b * b) / 255 dots (zoom-b averages of one-bit data); otherwise
// 8-bit output adds each byte's value and one-bit output its set bits.
// An empty rect counts 0.
int64_t countDots(AreaReader& source, const RegionMm* region, const Rectangle& rect,
                  int bitsPerPixel, TEXT_OUTPUT& log);

// The parts in which a one-bit rectangle is counted: the inner part on the
// 8-pixel grid (in zoom-8 output pixels) and the top, bottom, left and right
// strips at full resolution. Together they cover every pixel once.
struct GridSplit {
  Rectangle inner;
  std::array<Rectangle, 4> strips;
};
GridSplit splitOnByteGrid(const Rectangle& rect);

struct DotCount {
  int64_t dots = 0;
  int64_t total = 0;  // pixels (one-bit) or pixels x 255 (contone)
  double Percentage() const { return total > 0 ? double(dots) * 100.0 / double(total) : 0.0; }
};

// The dots of rect of one channel. contone: read at zoom 1 as 8-bit data;
// else the inner part at zoom 8 and the strips at zoom 1 as one-bit data.
// Only the part of rect that shows the image is read (outside it there is
// no ink; the total is still every pixel of rect), unless the reader does
// not know where the image lies; the inner part lies on the grid of the
// zoom-8 reads (shifted for a mirrored image). With a region the image
// repeats: rect is folded into the reader's repeat box at full resolution
// and the box's pieces it meets are counted as above, each as often as
// rect meets it (whole copies and the rest), so the count is the one of
// the pixels a full-resolution read with the region shows. A reader
// without a repeat box (reads through an output resolution) reads rect
// with the region instead.
// resolution: the output resolution pair, or null to read at the file's.
// An area beyond checkAnalysisArea's limits is refused before anything is
// read.
DotCount countChannelDots(AreaReader& source, const RegionMm* region, const Rectangle& rect,
                          bool contone, const double* resolution, TEXT_OUTPUT& log);
