// SeparationInfo: the plain record of one separation or plate. The
// EPS reader fills one per separation of an EPS/DCS file, the separation sets
// one per sibling file, and the ZRL reader hands the set's records to its
// image file. Plain data, no owner rules of its own: whoever allocates a
// record frees it (the EPS reader with calloc/free, the sets with new/delete).
// It lives here, in the lowest image-file library, so every reader and the
// image-file classes above them can include it together.
#pragma once

#include <cstdint>

// Room for "[ZXTIFF]" and the longest path the system takes (4,095 bytes):
// every plate name that can name a file is held whole.
constexpr int kPlateFileBytes = 8 + 4095 + 1;

// One separation or plate.
struct SeparationInfo {
  char plateFile[kPlateFileBytes];  // plate file, "[ZXTIFF]" + path, or the EPS file's own path
  char colourName[128];
  int32_t
      plateOffset;  // byte offset inside the DCS file (tiled scanner files: minus the first tile's)
  int32_t plateSize;   // -1 for a plate in a file of its own
  char plateExt[128];  // ".C", ".M", ".Y", ".K", "." or the producer's text
  float ink[4];        // cyan, magenta, yellow, black in 0..1
  int32_t opaque;
  int32_t kindFlags;  // 2: colour given as RGB; the %SepInfo "Valid" field
};
static_assert(sizeof(SeparationInfo) == kPlateFileBytes + 288, "SeparationInfo layout");
