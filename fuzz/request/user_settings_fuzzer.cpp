// Fuzz target: the user's settings file of the mirror mode (".vostralrc",
// lines KEY=VALUE) read from a file in memory. Checks: the answer holds no
// bits beyond the file's and the two mirror bits, and the progress kept for
// other threads ends at the answer.
#include <atomic>
#include <cstdint>
#include <cstdlib>

#include "fuzz/fuzz_files.h"
#include "service/request/mirror_mode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzzfiles::MEMORY_FILE file("vostralrc");
  const char* path = file.Write(data, size);
  std::atomic<int> progress{-1};
  try {
    int mode = ReadMirrorUserFile(path, progress);
    if ((mode & ~(MIRROR_FROM_USER_FILE | TIFF_FORCE_XMIRROR | TIFF_FORCE_YMIRROR)) != 0 ||
        (mode & MIRROR_FROM_USER_FILE) == 0 || progress.load() != mode)
      std::abort();
  } catch (...) {
    // A file that cannot be read raises; the progress so far stands.
  }
  return 0;
}
