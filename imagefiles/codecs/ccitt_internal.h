// Pieces shared by the CCITT decoder and encoder (internal).
#pragma once

#include <cstdint>
#include <cstring>

namespace ccitt {

// Sentinel entries kept after the real elements of a changing-element list.
constexpr int kSentinels = 4;
// Entries allocated per list: every position 0..width, two elements past the
// width (a failing line), the sentinels and one spare.
inline int64_t ListCapacity(int width) { return int64_t(width) + 3 + kSentinels; }

inline void SetSentinels(int* list, int count, int width) {
  for (int i = 0; i < kSentinels; ++i) list[count + i] = width;
}

// Sets bits [start, end) of a packed MSB-first line (start < end).
inline void SetBits(uint8_t* line, int start, int end) {
  int sb = start >> 3;
  int eb = end >> 3;
  if (sb == eb) {
    line[sb] |= static_cast<uint8_t>((0xFF >> (start & 7)) & ~(0xFF >> (end & 7)));
    return;
  }
  line[sb] |= static_cast<uint8_t>(0xFF >> (start & 7));
  int mid = eb - sb - 1;
  if (mid > 0) {
    uint8_t* p = line + sb + 1;
    if (mid < 16) {
      for (int i = 0; i < mid; ++i) p[i] = 0xFF;
    } else {
      std::memset(p, 0xFF, mid);
    }
  }
  if (end & 7) line[eb] |= static_cast<uint8_t>(~(0xFF >> (end & 7)));
}

// Writes a list of n strictly increasing elements below width, followed by the
// width sentinel, as a packed line.
inline void WriteRuns(uint8_t* dst, int width, const int* ce, int n, bool invert) {
  int bytes = (width + 7) >> 3;
  std::memset(dst, 0, bytes);
  for (int i = 0; i < n; i += 2) {
    int end = ce[i + 1];  // the sentinel closes an open black run
    if (end > ce[i]) SetBits(dst, ce[i], end);
  }
  if (invert) {
    for (int i = 0; i < bytes; ++i) dst[i] = static_cast<uint8_t>(~dst[i]);
    if (width & 7) dst[bytes - 1] &= static_cast<uint8_t>(0xFF00 >> (width & 7));
  }
}

}  // namespace ccitt
