// CCITT encoder and decoders: the input's bytes are lines of an image; every
// coding type must decode back to the same lines.
#include <cstdlib>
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
  // Take reads bytes big-endian and yields zero for bytes past the input. Type 0 is decoded by
  // T6DecodeLine, 1 by T41DDecodeLine, 2 by T42DDecodeLine, and 3 by T41DDecodeLine with alignment
  // and two further flags switched on.
  int type = int(p.Take(1) % 4);
  int width = int(p.Take(2) % 3000) + 1;
  uint32_t f = p.Take(1);
  int flags = 0;
  if (type == 0 && (f & 1)) flags |= kCCITTAlignT6;
  if ((type == 1 || type == 2) && (f & 1)) flags |= kCCITTAlignT4;
  if ((type == 1 || type == 2) && (f & 2)) flags |= kCCITTFillBits;
  int rowBytes = (width + 7) / 8;
  // Only whole rows are used, at most 64. For example, width 10 gives rowBytes 2, so 9 remaining
  // bytes give 4 lines and the odd byte is ignored.
  int lines = int(std::min<size_t>(p.size / rowBytes, 64));
  if (lines == 0) return 0;
  std::vector<uint8_t> image(p.data, p.data + size_t(lines) * rowBytes);
  // For width 10, width & 7 is 2, and 0xFF00 >> 2 cut to a byte is 0xC0. That keeps the two image
  // bits of each row's last byte and clears the rest.
  if (width & 7) {  // padding bits are not part of the image
    for (int y = 0; y < lines; ++y)
      image[size_t(y) * rowBytes + rowBytes - 1] &= uint8_t(0xFF00 >> (width & 7));
  }
  CCITTEncodeStream stream;
  stream.Init(type, width, rowBytes, lines, 0, flags, false, false);
  // At worst every pixel is a run of up to 13 bits, plus EOLs and fill.
  std::vector<uint8_t> out(image.size() * 16 + size_t(lines) * 16 + 256);
  int len = 0;
  // An encoder failure with this generous buffer counts as a finding and aborts.
  if (!stream.EncodeLines(image.data(), int(image.size()), out.data(), int(out.size()), &len))
    std::abort();
  out.resize(len);
  CCITTState* state = nullptr;
  int pos = 0;
  std::vector<uint8_t> line(rowBytes);
  // The decoders are told the lines are byte aligned whenever the encoder was asked to align or
  // fill, and always for type 3.
  bool align = type == 3 || (flags & (kCCITTAlignT4 | kCCITTAlignT6)) || (flags & kCCITTFillBits);
  for (int y = 0; y < lines; ++y) {
    bool first = y == 0, last = y == lines - 1;
    int ok = 0;
    switch (type) {
      case 0:
        ok = T6DecodeLine(&state, line.data(), width, out.data(), &pos, len, first, last, align,
                          false, false, false, false);
        break;
      case 1:
        ok = T41DDecodeLine(&state, line.data(), width, out.data(), &pos, len, first, last, align,
                            false, false, false, false);
        break;
      case 2:
        ok = T42DDecodeLine(&state, line.data(), width, out.data(), &pos, len, first, last, align,
                            false, false, false, false, false);
        break;
      default:
        ok = T41DDecodeLine(&state, line.data(), width, out.data(), &pos, len, first, last, true,
                            true, true, false, false);
        break;
    }
    // Each decoded line must equal its masked input row byte for byte.
    if (!ok || std::memcmp(line.data(), image.data() + size_t(y) * rowBytes, rowBytes) != 0)
      std::abort();
  }
  // After the line passed as last, the decoder state must be back to null.
  if (state) std::abort();
  return 0;
}
