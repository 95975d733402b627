// Line sources over hostile blocks: compression, line size, width, line
// count and T.4 options from the first bytes, the block from the rest; every
// line is pulled until the source fails.
#include <algorithm>
#include <memory>
#include <vector>

#include "foundation/errors.h"
#include "fuzz/codecs/fuzz_common.h"
#include "imagefiles/core/line_source.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzcodecs::Setup();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int kCompressions[] = {1, 2, 3, 4, 5, 32773, 7};
  fuzzcodecs::Params p{data, size};
  LineSourceParams params;
  params.compression = kCompressions[p.Take(1) % 7];
  params.lineBytes = int(p.Take(2) % 4096) - 1;
  params.width = int(p.Take(2) % 40000) - 1;
  params.lines = int(p.Take(2) % 2048);
  params.t4Options = p.Take(1) & 7;
  params.predictor = (p.Take(1) & 1) ? 2 : 1;
  std::vector<uint8_t> block(p.data, p.data + std::min<size_t>(p.size, 1 << 20));
  params.data = block.data();
  params.size = int(block.size());
  try {
    std::unique_ptr<LineSource> source = MakeLineSource(params);
    std::vector<uint8_t> line(size_t(params.lineBytes));
    for (int k = 0; k < params.lines; ++k) source->NextLine(line.data());
  } catch (const ERROR_STRING&) {
  }
  return 0;
}
