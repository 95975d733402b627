// SampledLine: a line an image cache sampled from a pyramid's line record
// and keeps with it (bytes, sampling factor, length in bytes, source x
// offset). Owned by its line record; freed with the record's line, under the
// pyramid lock. g_SampledLineBytes counts the bytes of all of them.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

struct SampledLine {
  std::vector<uint8_t> bytes;
  int32_t factor = 1;
  int32_t length = 0;
  int32_t sourceX = 0;
};

extern std::atomic<int64_t> g_SampledLineBytes;

// Deletes the record's sampled line (if any) and lowers the counter.
void FreeSampledLine(SampledLine*& line);
