// Shared set-up of the EPS fuzz targets: a private folder for the logs and
// the input file, log texts dropped.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "foundation/diag_log.h"

namespace fuzzeps {

inline int Drop(const char*) { return 0; }

inline const char* InputPath() {
  static std::string path = [] {
    std::string dir = (std::filesystem::temp_directory_path() / "velqor-fuzz-eps-XXXXXX").string();
    if (mkdtemp(dir.data())) std::filesystem::current_path(dir);
    g_ErrorCallback = Drop;
    g_DebugCallback = Drop;
    return dir + "/input.eps";
  }();
  return path.c_str();
}

inline void WriteInput(const uint8_t* data, size_t size) {
  if (FILE* f = std::fopen(InputPath(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
}

}  // namespace fuzzeps
