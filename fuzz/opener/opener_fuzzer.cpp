// A fuzzed file handed to openImageFile (every format in turn, job files
// included), and the reader it makes read through its first blocks. The file
// lives in memory (memfd) and is named through /proc/self/fd, so no file is
// left anywhere. Seeds: corpus/ (one small file of each format).
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "foundation/errors.h"
#include "foundation/unicode.h"
#include "fuzz/codecs/fuzz_common.h"
#include "fuzz/fuzz_files.h"
#include "imagefiles/opener/image_file_opener.h"

namespace {
constexpr int kMaxBlocks = 256;
constexpr int64_t kMaxTableBytes = 8 << 20;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzcodecs::Setup();
  setenv("KTM_NO_AUTOLOAD", "1", 1);
  // The job-file reader reports every damaged input on standard output
  // (its default error callback); thousands of such lines per run would
  // bury libFuzzer's own report, which goes to standard error.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzzfiles::MEMORY_FILE input("fuzz_image");
  std::u16string path = AnsiToWide(input.Write(data, size));
  try {
    auto file = openImageFile(path.c_str(), nullptr, OpenerSettings{0, 1});
    const int lineBytes = file->BytesPerBlockLine();
    BYTE_BUFFER block;
    std::vector<uint8_t> storage;
    std::vector<LineRecord> records;
    for (int n = 0; n < std::min(file->TotalBlocks(), kMaxBlocks); ++n) {
      const int lines = file->BlockLines(n);
      if (int64_t(lines) * lineBytes > kMaxTableBytes) break;
      try {
        file->ReadBlock(n, block);
        storage.assign(size_t(lines) * size_t(lineBytes), 0);
        records.assign(size_t(lines), LineRecord{});
        for (int k = 0; k < lines; ++k)
          records[size_t(k)].buffer = &storage[size_t(k) * size_t(lineBytes)];
        ImageBlockView view{n, block.Data(), block.Size()};
        file->UnpackBlock(view, LineTable{records.data(), lines, lineBytes}, 0, false);
      } catch (const ERROR_STRING&) {
        break;  // in-order formats cannot go on after a failed block
      }
    }
    SeparationRecord record;
    for (int s = 0; s < std::min(file->Separations(), 64); ++s) {
      try {
        file->GetSepInfo(s, record, false);
      } catch (const ERROR_STRING&) {
      }
    }
    file->Close();
  } catch (const std::exception&) {
  }
  return 0;
}
