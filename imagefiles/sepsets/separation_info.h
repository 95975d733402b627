// SeparationInfo: the plain 800-byte record of one separation or plate, as
// the EPS reader and the separation sets fill it.
#pragma once

#include <cstdint>

#ifndef VQ_SEPARATION_INFO_DEFINED
#define VQ_SEPARATION_INFO_DEFINED
// One separation or plate (800 bytes).
struct SeparationInfo {
  char plateFile[512];   // plate file, "[ZXTIFF]" + path, or the EPS file's own path
  char colourName[128];
  int32_t plateOffset;   // byte offset inside the DCS file (tiled scanner files: minus the first tile's)
  int32_t plateSize;     // -1 for a plate in a file of its own
  char plateExt[128];    // ".C", ".M", ".Y", ".K", "." or the producer's text
  float ink[4];          // cyan, magenta, yellow, black in 0..1
  int32_t opaque;
  int32_t kindFlags;     // 2: colour given as RGB; the %SepInfo "Valid" field
};
static_assert(sizeof(SeparationInfo) == 800, "SeparationInfo layout");
#endif
