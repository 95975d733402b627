// TIFF LZW decoding of a whole block into one contiguous buffer.
//
// Every string of the table is a run of bytes already written to the
// output: a new code's string is the previous string followed by the first
// byte written after it. The table therefore keeps, per code, where its
// string lies (the byte codes in a constant table of their own) and its
// length, and a code is decoded by copying that run forward (16 bytes at a
// time into the output's slack) instead of walking a chain of prefixes one
// dependent load per byte. Byte codes and table codes take the same path, and
// the bit buffer is topped up on every code while 8 input bytes remain: on
// poorly compressible data (short strings) the branches they replace were
// mispredicted on most codes.
#include <cstring>

#include "foundation/diag_log.h"
#include "imagefiles/codecs/decode_stream.h"
#include "imagefiles/codecs/msb_bits.h"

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

// The strings of the 256 byte codes, with the slack CopyRun reads past them.
alignas(64) const struct Literals {
  uint8_t bytes[256 + 16];
  constexpr Literals() : bytes{} {
    for (int i = 0; i < 256; ++i) bytes[i] = uint8_t(i);
  }
} kLiterals;

}  // namespace

int LZWDecodeBlock(const uint8_t* src, int srcLength, uint8_t* out, int outLength) {
  if (src == nullptr || srcLength < 0) srcLength = 0;
  if (out == nullptr || outLength <= 0) return 0;
  const uint8_t* from[4096];
  uint16_t length[4096];
  for (int i = 0; i < 256; ++i) {
    from[i] = kLiterals.bytes + i;
    length[i] = 1;
  }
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
    if (end - p >= 8) {
      msb_bits::TopUp(p, acc, nbits);
    } else if (nbits < width) {
      msb_bits::TopUpTail(p, end, acc, nbits);
      if (nbits < width) break;  // the input ends inside a code
    }
    const int code = static_cast<int>(acc >> (64 - width));
    acc <<= width;
    nbits -= width;

    if (__builtin_expect(unsigned(code - 256) < 2u, 0)) {  // clear or end
      if (code == 257) break;
      nextCode = 258;
      width = 9;
      switchCode = 511;
      previous = -1;
      continue;
    }
    if (__builtin_expect(previous < 0, 0)) {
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
    if (__builtin_expect(code < nextCode, 1)) {
      len = length[code];
      CopyRun(out + o, from[code], len);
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
      from[nextCode] = out + previousAt;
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
