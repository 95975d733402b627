// Shared set-up of the codec fuzz targets: the diagnostic logs are
// dropped.
#pragma once

#include <unistd.h>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "foundation/diag_log.h"

namespace fuzzcodecs {

inline int Drop(const char*) { return 0; }

// The diagnostic logs go nowhere (no file is written) and their texts are
// dropped.
inline void Setup() {
  InitDiagnosticLogs("/dev/null", "/dev/null");
  g_ErrorCallback = Drop;
  g_DebugCallback = Drop;
}

// Reads parameters from the front of the input.
struct Params {
  const uint8_t* data;
  size_t size;
  uint32_t Take(int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) {
      v = v << 8;
      if (size > 0) {
        v |= *data++;
        --size;
      }
    }
    return v;
  }
};

}  // namespace fuzzcodecs
