// PackBits (TIFF compression 32773) with input and output bounds.
#include <cstdint>
#include <cstring>

#include "imagefiles/codecs/decode_stream.h"

int PackBitsDecodeBounded(const uint8_t* src, int srcLength, int outLength, uint8_t* out) {
  if (srcLength < 0 || outLength < 0 || (!src && srcLength > 0) || (!out && outLength > 0)) {
    return -1;
  }
  int in = 0;
  int produced = 0;
  while (produced < outLength) {
    if (in >= srcLength) return -1;
    int header = src[in++];
    if (header < 128) {
      int count = header + 1;
      if (count > srcLength - in) return -1;
      int copy = count < outLength - produced ? count : outLength - produced;
      if (copy <= 16 && srcLength - in >= 16 && outLength - produced >= 16) {
        // Short literal runs (most of them in screened and noisy data):
        // one 16-byte move instead of a call sized at run time.
        uint8_t piece[16];
        std::memcpy(piece, src + in, 16);
        std::memcpy(out + produced, piece, 16);
      } else {
        std::memcpy(out + produced, src + in, copy);
      }
      produced += copy;
      in += count;
    } else if (header > 128) {
      if (in >= srcLength) return -1;
      int count = 257 - header;
      int copy = count < outLength - produced ? count : outLength - produced;
      if (copy <= 16 && outLength - produced >= 16) {
        uint8_t piece[16];
        std::memset(piece, src[in], 16);
        std::memcpy(out + produced, piece, 16);
        ++in;
      } else {
        std::memset(out + produced, src[in++], copy);
      }
      produced += copy;
    }
    // 128: no operation.
  }
  return in;
}
