// TIFF LZW decoding of a whole block into one contiguous buffer.
//
// Every string of the table is a run of bytes already written to the
// output: a new code's string is the previous string followed by the first
// byte written after it. The table therefore keeps, per code, where its
// string was written and its length, and a code is decoded by copying that
// run forward (16 bytes at a time into the output's slack) instead of
// walking a chain of prefixes one dependent load per byte.
#include <cstring>

#include "foundation/diag_log.h"
#include "imagefiles/codecs/decode_stream.h"

namespace {

// Copies len bytes from an earlier part of the buffer (from + len <= to) in
// 16-byte pieces; up to 15 bytes past to + len are overwritten (slack).
inline void CopyRun(uint8_t* to, const uint8_t* from, uint32_t len) {
  for (uint32_t i = 0; i < len; i += 16) {
    uint8_t piece[16];
    std::memcpy(piece, from + i, 16);
    std::memcpy(to + i, piece, 16);
  }
}

}  // namespace

int LZWDecodeBlock(const uint8_t* src, int srcLength, uint8_t* out, int outLength) {
  if (src == nullptr || srcLength < 0) srcLength = 0;
  if (out == nullptr || outLength <= 0) return 0;
  uint32_t offset[4096];
  uint16_t length[4096];
  int nextCode = 258;
  int width = 9;
  int switchCode = 511;
  int previous = -1;
  uint32_t previousAt = 0;  // where the previous code's string was written
  uint32_t previousLength = 0;

  const uint8_t* p = src;
  const uint8_t* const end = src + srcLength;
  uint64_t acc = 0;  // next bit in bit 63
  int nbits = 0;
  uint32_t o = 0;
  const uint32_t limit = uint32_t(outLength);

  while (o < limit) {
    if (nbits < width) {
      if (end - p >= 8) {
        uint64_t word;
        std::memcpy(&word, p, 8);
        word = __builtin_bswap64(word);
        acc |= word >> nbits;
        p += (63 - nbits) >> 3;
        nbits |= 56;
      } else {
        while (nbits <= 56 && p < end) {
          acc |= uint64_t(*p++) << (56 - nbits);
          nbits += 8;
        }
        if (nbits < width) break;  // the input ends inside a code
      }
    }
    const int code = static_cast<int>(acc >> (64 - width));
    acc <<= width;
    nbits -= width;

    if (code == 256) {
      nextCode = 258;
      width = 9;
      switchCode = 511;
      previous = -1;
      continue;
    }
    if (code == 257) break;
    if (previous < 0) {
      // The first code after a clear (or at the start) must be a byte.
      if (code > 255) {
        ErrorLog("LZWDecode: invalid code %d after clear\n", code);
        break;
      }
      out[o] = static_cast<uint8_t>(code);
      previous = code;
      previousAt = o;
      previousLength = 1;
      ++o;
      continue;
    }
    uint32_t len;
    if (code < 256) {
      out[o] = static_cast<uint8_t>(code);
      len = 1;
    } else if (code < nextCode) {
      len = length[code];
      CopyRun(out + o, out + offset[code], len);
    } else if (code == nextCode) {
      // The previous string and its own first byte.
      CopyRun(out + o, out + previousAt, previousLength);
      out[o + previousLength] = out[previousAt];
      len = previousLength + 1;
    } else {
      ErrorLog("LZWDecode: invalid code %d (next code %d)\n", code, nextCode);
      break;
    }
    if (nextCode < 4096) {
      offset[nextCode] = previousAt;
      length[nextCode] = static_cast<uint16_t>(previousLength + 1);
      ++nextCode;
      if (nextCode == switchCode && width < 12) {
        ++width;
        switchCode = 2 * switchCode + 1;
      }
    }
    previous = code;
    previousAt = o;
    previousLength = len;
    o += len;
  }
  return static_cast<int>(o < limit ? o : limit);
}
