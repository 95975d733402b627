// A fuzzed EPS or DCS file opened through EPSIMAGEFILE (the reader's header
// parsing, the plate readers of a DCS 2.0 file, the geometry) and read
// through every sample's lines in order; every plate name is asked for.
// Seeds: corpus/ (the EPS reader's seeds).
#include <algorithm>

#include "foundation/errors.h"
#include "foundation/unicode.h"
#include "fuzz/eps/fuzz_eps.h"
#include "imagefiles/eps/eps_image_file.h"
#include "imagefiles/loghooks/format_log_hooks.h"

namespace {
constexpr int kMaxLines = 4096;
constexpr int kMaxLineBytes = 1 << 20;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzeps::InputPath();
  installFormatLogHooks();
  g_ErrorCallback = fuzzeps::Drop;
  g_DebugCallback = fuzzeps::Drop;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzeps::WriteInput(data, size);
  static const std::u16string path = AnsiToWide(fuzzeps::InputPath());
  try {
    EPSIMAGEFILE file(path.c_str(), nullptr);
    BYTE_BUFFER block;
    if (file.BytesPerBlockLine() <= kMaxLineBytes) {
      for (int s = 0; s < file.Samples(); ++s) {
        const int lines = std::min(file.BlocksPerSeparation(), kMaxLines);
        for (int y = 0; y < lines; ++y) {
          try {
            file.ReadBlock(s * file.BlocksPerSeparation() + y, block);
          } catch (const ERROR_STRING&) {
            break;
          }
        }
      }
    }
    SeparationRecord record;
    std::u16string plate;
    for (int n = 0; n < file.Separations(); ++n) {
      file.GetSepInfo(n, record, true);
      try {
        file.GetPlateFileName(n, plate);
      } catch (const ERROR_STRING&) {
      }
    }
  } catch (const ERROR_STRING&) {
  }
  return 0;
}
