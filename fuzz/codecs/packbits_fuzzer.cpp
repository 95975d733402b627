// PackBits: line length from the first bytes, then lines until the input ends.
#include <algorithm>
#include <vector>

#include "fuzz/codecs/fuzz_common.h"
#include "imagefiles/codecs/decode_stream.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzcodecs::Setup();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzcodecs::Params p{data, size};
  // The line length runs from 0 to 8191, so zero-length lines are also tried.
  int lineBytes = int(p.Take(2) % 8192);
  int n = int(std::min<size_t>(p.size, 65536));
  std::vector<uint8_t> src(p.data, p.data + n);
  std::vector<uint8_t> line(lineBytes);
  int at = 0;
  // Each call decodes one line from the bytes after at. A return of zero or less ends the loop,
  // and 4096 caps the number of lines.
  for (int y = 0; y < 4096; ++y) {
    int used = PackBitsDecodeBounded(src.data() + at, n - at, lineBytes, line.data());
    if (used <= 0) break;
    at += used;
  }
  return 0;
}
