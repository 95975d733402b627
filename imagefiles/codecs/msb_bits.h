// The bit buffer of the LZW decoders (block and stream): codes are read
// most significant bit first from a 64-bit buffer whose next bit is bit 63;
// nbits counts the valid bits. Bits below the valid ones are either zero or
// the stream's next bits, so topping up again rewrites them unchanged.
#pragma once

#include <cstdint>
#include <cstring>

namespace msb_bits {

// Tops the buffer up to at least 56 valid bits from the 8 bytes at p
// (end - p >= 8 is the caller's to check).
inline void TopUp(const uint8_t*& p, uint64_t& acc, int& nbits) {
  uint64_t word;
  std::memcpy(&word, p, 8);
  word = __builtin_bswap64(word);
  acc |= word >> nbits;
  p += (63 - nbits) >> 3;
  nbits |= 56;
}

// Near the end of the input: whole bytes while they fit and remain.
inline void TopUpTail(const uint8_t*& p, const uint8_t* end, uint64_t& acc, int& nbits) {
  while (nbits <= 56 && p < end) {
    acc |= uint64_t(*p++) << (56 - nbits);
    nbits += 8;
  }
}

}  // namespace msb_bits
