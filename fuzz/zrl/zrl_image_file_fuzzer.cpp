// A fuzzed ZRL file opened through ZRLIMAGEFILE (the ZRL library's header,
// index, items and row checks, the adapter's CAD block and XMP) and read
// through every row, forwards, then a few rows again out of order.
#include <stdlib.h>

#include <algorithm>
#include <fstream>

#include "foundation/errors.h"
#include "fuzz/codecs/fuzz_common.h"
#include "imagefiles/loghooks/format_log_hooks.h"
#include "imagefiles/zrl/zrl_image_file.h"

namespace {
constexpr int kMaxRows = 4096;
constexpr int kMaxLineBytes = 1 << 20;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzcodecs::Setup();
  installFormatLogHooks();
  g_ErrorCallback = fuzzcodecs::Drop;
  g_DebugCallback = fuzzcodecs::Drop;
  zvsetperror(nullptr);
  setenv("KTM_NO_AUTOLOAD", "1", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    std::ofstream out("fuzz.zrl", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  }
  try {
    ZRLIMAGEFILE file(u"fuzz.zrl", nullptr);
    if (file.BytesPerBlockLine() > kMaxLineBytes) return 0;
    BYTE_BUFFER block;
    const int rows = std::min(file.TotalBlocks(), kMaxRows);
    for (int n = 0; n < rows + 3; ++n) {
      int row = n < rows ? n : (n * 7919) % std::max(rows, 1);
      try {
        file.ReadBlock(row, block);
      } catch (const ERROR_STRING&) {
      }
    }
    SeparationRecord record;
    for (int s = 0; s < file.Separations(); ++s) file.GetSepInfo(s, record, true);
    if (const uint8_t* cad = static_cast<const uint8_t*>(file.GetCadInfo())) {
      volatile uint8_t last = cad[0];
      (void)last;
    }
  } catch (const ERROR_STRING&) {
  }
  return 0;
}
