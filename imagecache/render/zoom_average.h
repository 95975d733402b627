// Pixels of a coarse zoom averaged from a read at a finer one: the one rule
// by which a read makes its zoomed pixels when the cache cannot read them
// at that zoom directly, because a repeated region lies on whole pixels
// only at the finer zoom (a read at the coarse zoom would place the
// region's copies a rounded box size apart). Used by the resampler for
// reads held to a region's zoom (ResampleBuffer::LimitZoom) and by the
// screen measurement for its zoomed window.
//
// Plain functions; the reads are the caller's, on the caller's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "imagecache/render/rectangle.h"

// Output lines averaged from one read of the finer zoom.
constexpr int32_t kAverageBandLines = 64;

// Reads the 8-bit pixels of `fine` (pixels of the finer zoom) into lines
// (sized here) and sets lineBytes, the distance of its lines (at least the
// width of fine). False: the read gave up (nothing is averaged further).
using FineLinesRead =
    std::function<bool(const Rectangle& fine, std::vector<uint8_t>& lines, size_t& lineBytes)>;

// Fills out (the lines of rect, outLineBytes apart) with pixels factorX x
// factorY times coarser than those read: output pixel (X, Y) is the mean,
// rounded down, of the read's pixels factorX X + shiftX .. factorX X +
// shiftX + factorX - 1 across and likewise down, as the cache averages a
// zoomed pixel. Reads bands of kAverageBandLines output lines (positions
// held within 32 bits). Returns false when a read does. Raises ERROR_STRING
// when a line of out or of a read is too short.
bool ReadAveragedDown(const Rectangle& rect, int factorX, int factorY, int shiftX, int shiftY,
                      const FineLinesRead& read, uint8_t* out, size_t outLineBytes);
