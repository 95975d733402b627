// PackBits (TIFF compression 32773) with input and output bounds.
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
      std::memcpy(out + produced, src + in, copy);
      produced += copy;
      in += count;
    } else if (header > 128) {
      if (in >= srcLength) return -1;
      int count = 257 - header;
      int copy = count < outLength - produced ? count : outLength - produced;
      std::memset(out + produced, src[in++], copy);
      produced += copy;
    }
    // 128: no operation.
  }
  return in;
}
