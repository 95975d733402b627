// Shared set-up of the EPS fuzz targets: the input file in memory, the
// diagnostic logs and their texts dropped.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "foundation/diag_log.h"
#include "fuzz/fuzz_files.h"

namespace fuzzeps {

inline int Drop(const char*) { return 0; }

// The input lives in memory (no file in /tmp); the diagnostic logs go nowhere.
inline fuzzfiles::MEMORY_FILE& Input() {
  static fuzzfiles::MEMORY_FILE* input = [] {
    InitDiagnosticLogs("/dev/null", "/dev/null");
    g_ErrorCallback = Drop;
    g_DebugCallback = Drop;
    return new fuzzfiles::MEMORY_FILE("input.eps");
  }();
  return *input;
}

inline const char* InputPath() { return Input().Path(); }

inline void WriteInput(const uint8_t* data, size_t size) { Input().Write(data, size); }

}  // namespace fuzzeps
