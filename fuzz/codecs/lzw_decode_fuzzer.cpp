// LZW decode chains (TIFF form with and without the predictor, and the EPS
// form fed in pieces): line length and options from the first bytes, then
// every line pulled from the rest (at most 64 KB). The whole-block decoder
// of TIFF blocks is checked against the chain on the same bytes.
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
  uint32_t mode = p.Take(1);
  int lineBytes = int(p.Take(2) % 4096) + 1;
  int lines = int(p.Take(1)) + 1;
  int n = int(std::min<size_t>(p.size, 65536));
  std::vector<uint8_t> src(p.data, p.data + n);
  std::vector<uint8_t> line(lineBytes);
  {
    // The whole-block decoder gives what the stream chain gives.
    const int want = lineBytes * lines;
    LZWDecodeStream lzw(new MemoryStream(src.data(), n), true);
    lzw.Reset(n, 1);
    std::vector<uint8_t> stream(static_cast<size_t>(want));
    int length = want;
    lzw.Read(stream.data(), length);
    std::vector<uint8_t> block(static_cast<size_t>(want) + kLZWBlockSlack);
    int produced = LZWDecodeBlock(src.data(), n, block.data(), want);
    if (produced != length || !std::equal(stream.begin(), stream.begin() + length, block.begin())) {
      __builtin_trap();
    }
  }
  if ((mode & 1) == 0) {
    auto* lzw = new LZWDecodeStream(new MemoryStream(src.data(), n), true);
    lzw->Reset(n, 1);
    DecodeStream* top = lzw;
    if (mode & 2) top = new PredictorStream(lzw, true, lineBytes);
    for (int y = 0; y < lines; ++y) {
      int length = lineBytes;
      if (!top->Read(line.data(), length)) break;
    }
    delete top;
  } else {
    EPSLZWDecodeStream stream;
    int pos = 0;
    int step = int(mode >> 1) + 1;  // input arrives in pieces of this size
    int limit = std::min(n, step);
    for (int y = 0; y < lines; ++y) {
      int done = 0;
      for (;;) {
        int produced = 0;
        auto r = stream.DecodeLine(src.data(), &pos, limit, line.data() + done, lineBytes - done,
                                   &produced);
        done += produced;
        if (r == EPSLZWDecodeStream::kUnderrun && limit < n) {
          limit = std::min(n, limit + step);
          continue;
        }
        if (r != EPSLZWDecodeStream::kLineDone) y = lines;
        break;
      }
    }
  }
  return 0;
}
