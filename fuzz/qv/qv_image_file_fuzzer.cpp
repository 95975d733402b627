// A fuzzed QV file opened through QVIMAGEFILE (the header checks, qvct's row
// decoding, the transition buffer and the line writer) and read row by row
// in order, with one row asked for out of order.
#include <algorithm>
#include <fstream>

#include "foundation/errors.h"
#include "fuzz/codecs/fuzz_common.h"
#include "imagefiles/loghooks/format_log_hooks.h"
#include "imagefiles/qv/qv_image_file.h"

namespace {
constexpr int kMaxRows = 4096;
constexpr int kMaxLineBytes = 1 << 20;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzcodecs::Setup();
  installFormatLogHooks();
  g_ErrorCallback = fuzzcodecs::Drop;
  g_DebugCallback = fuzzcodecs::Drop;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    std::ofstream out("fuzz.qv", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  }
  try {
    QVIMAGEFILE file(u"fuzz.qv", nullptr);
    if (file.BytesPerBlockLine() > kMaxLineBytes) return 0;
    BYTE_BUFFER block;
    const int rows = std::min(file.TotalBlocks(), kMaxRows);
    try {
      file.ReadBlock(rows / 2 + 1, block);
    } catch (const ERROR_STRING&) {
    }
    for (int n = 0; n < rows; ++n) {
      try {
        file.ReadBlock(n, block);
      } catch (const ERROR_STRING&) {
        break;
      }
    }
    SeparationRecord record;
    file.GetSepInfo(0, record, false);
  } catch (const ERROR_STRING&) {
  }
  return 0;
}
