// SampledLine: a line an image cache sampled from a pyramid's line record
// and keeps with it (bytes, sampling factor, length in bytes, source x
// offset). Owned by its line record; freed with the record's line, under the
// pyramid lock. g_SampledLineBytes counts the bytes of all of them.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

struct SampledLine {
  std::vector<uint8_t> bytes;  // the box averages, before the read's inversion
  int32_t factor = 1;          // pixels of the line per box
  int32_t length = 0;          // boxes (bytes)
  int32_t sourceX = 0;         // pixel of the line where the first box begins (< 0: before it)
};

extern std::atomic<int64_t> g_SampledLineBytes;

// Deletes the record's sampled line (if any) and lowers the counter.
void FreeSampledLine(SampledLine*& line);
