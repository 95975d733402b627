// A fuzzed TIFF file opened through TIFFIMAGEFILE and read through every
// block: raw read, unpacking into a line table and a line source pulled to
// the block's end. Seeds: corpus/ (small files written by tiffcp, and a few
// hand-made ones with directory values tiffcp never writes).
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <vector>

#include "foundation/errors.h"
#include "foundation/unicode.h"
#include "fuzz/codecs/fuzz_common.h"
#include "imagefiles/tiff/tiff_image_file.h"

namespace {
// Bounds that keep one input fast; the reader itself checks everything else.
constexpr int kMaxBlocks = 2048;
constexpr int64_t kMaxTableBytes = 32 << 20;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzcodecs::Setup();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    std::ofstream out("fuzz.tif", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  }
  try {
    TIFFIMAGEFILE file(u"fuzz.tif", nullptr);
    const int lineBytes = file.BytesPerBlockLine();
    BYTE_BUFFER block;
    std::vector<uint8_t> storage;
    std::vector<LineRecord> records;
    for (int n = 0; n < std::min(file.TotalBlocks(), kMaxBlocks); ++n) {
      int lines = file.BlockLines(n);
      if (int64_t(lines) * lineBytes > kMaxTableBytes) break;
      try {
        file.ReadBlock(n, block);
        storage.assign(size_t(lines) * size_t(lineBytes), 0);
        records.assign(size_t(lines), LineRecord{});
        for (int k = 0; k < lines; ++k)
          records[size_t(k)].buffer = &storage[size_t(k) * size_t(lineBytes)];
        ImageBlockView view{n, block.Data(), block.Size()};
        try {
          file.UnpackBlock(view, LineTable{records.data(), lines, lineBytes}, 0, false);
        } catch (const ERROR_STRING&) {
        }
        std::unique_ptr<LineSource> source = file.CreateLineSource(view);
        for (int k = 0; k < lines; ++k) source->NextLine(storage.data());
      } catch (const ERROR_STRING&) {
      }
    }
    SeparationRecord record;
    for (int s = 0; s < file.Separations(); ++s) {
      if (s != file.SelectedSeparation()) file.GetSepInfo(s, record, true);
    }
  } catch (const ERROR_STRING&) {
  } catch (const UNKNOWNFORMAT&) {
  }
  return 0;
}
