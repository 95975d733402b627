// CCITT line decoders: kind, width, line count and options from the first
// bytes, then every line pulled from the rest (at most 64 KB). T.6 data is
// also decoded as one block (T6DecodeLines), which must agree line for line.
#include <cstring>
#include <vector>

#include "fuzz/codecs/fuzz_common.h"
#include "imagefiles/codecs/ccitt.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzcodecs::Setup();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzcodecs::Params p{data, size};
  int kind = int(p.Take(1) % 3);
  int width = int(p.Take(2) % 5000) + 1;
  int lines = int(p.Take(1)) + 1;
  uint32_t flags = p.Take(1);
  bool byteAlign = flags & 1, noEOL = flags & 2, noEnd = flags & 4, twoD = flags & 8;
  bool invert = flags & 16, debug = flags & 32;
  size_t n = p.size > 65536 ? 65536 : p.size;
  // An exact copy, so that any read past the stream is seen by the sanitizer.
  std::vector<uint8_t> src(p.data, p.data + n);
  const size_t lineBytes = size_t(width + 7) / 8;
  std::vector<uint8_t> line(lineBytes);
  std::vector<uint8_t> decoded;  // T.6: every line, to check the block decoder against
  CCITTState* state = nullptr;
  int pos = 0;
  int good = 0;
  for (int y = 0; y < lines; ++y) {
    bool first = y == 0, last = y == lines - 1;
    int ok;
    if (kind == 0) {
      ok = T6DecodeLine(&state, line.data(), width, src.data(), &pos, int(n), first, last,
                        byteAlign, noEnd, invert, debug, false);
      if (ok) decoded.insert(decoded.end(), line.begin(), line.end());
    } else if (kind == 1) {
      ok = T41DDecodeLine(&state, line.data(), width, src.data(), &pos, int(n), first, last,
                          byteAlign, noEOL, noEnd, invert, false);
    } else {
      ok = T42DDecodeLine(&state, line.data(), width, src.data(), &pos, int(n), first, last,
                          byteAlign, noEOL, noEnd, twoD, invert, false);
    }
    if (!ok) break;
    ++good;
  }
  CCITTFree(state);
  if (kind == 0) {
    // The block decoder gives the same lines, stops at the same line and
    // leaves the same load position.
    std::vector<uint8_t> block(lineBytes * size_t(lines), 0xA5);
    struct Out {
      std::vector<uint8_t>* block;
      size_t lineBytes;
      static uint8_t* At(void* self, int k) {
        auto* o = static_cast<Out*>(self);
        return o->block->data() + size_t(k) * o->lineBytes;
      }
    } out{&block, lineBytes};
    CCITTState* blockState = nullptr;
    int blockPos = 0;
    const int done = T6DecodeLines(&blockState, &Out::At, &out, width, src.data(), &blockPos,
                                   int(n), lines, lines, byteAlign, noEnd, invert);
    CCITTFree(blockState);
    if (done != good || blockPos != pos ||
        (!decoded.empty() && std::memcmp(block.data(), decoded.data(), decoded.size()) != 0)) {
      __builtin_trap();
    }
  }
  return 0;
}
