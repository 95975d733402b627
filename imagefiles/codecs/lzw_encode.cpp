// TIFF LZW encoder (with the optional horizontal predictor), used for the
// contone tiles that the tile memory manager keeps compressed.
#include <climits>
#include <cstring>

#include "imagefiles/codecs/decode_stream.h"

LZWEncoder::LZWEncoder() { ResetTable(); }

// Keys are stored as (prefix << 8 | byte) + 1, so a zeroed key marks an empty slot and the memset
// empties the whole table. Codes restart at 258 because 256 is clear and 257 is end. limit_ is the
// nextCode_ at which codes grow one bit wider.
void LZWEncoder::ResetTable() {
  std::memset(hashKey_, 0, sizeof hashKey_);
  nextCode_ = 258;
  limit_ = 512;
  codeWidth_ = 9;
}

namespace {
// Multiplicative hash whose top 13 bits, after the shift by 19, give a slot index in 0..8191.
inline uint32_t Slot(uint32_t key) { return (key * 2654435761u) >> 19; }  // 13 bits
}  // namespace

int LZWEncoder::Find(int prefix, uint8_t byte) const {
  // The + 1 keeps every real key non-zero. For example, prefix 65 with byte 66 gives (16640 | 66)
  // + 1 = 16707.
  uint32_t key = (uint32_t(prefix) << 8 | byte) + 1;
  // Linear probing ends at the key or at the first empty slot. At most 4095 - 258 = 3837 entries
  // are inserted before ResetTable runs.
  for (uint32_t i = Slot(key);; i = (i + 1) & (kHashSize - 1)) {
    if (hashKey_[i] == key) return hashCode_[i];
    if (hashKey_[i] == 0) return -1;
  }
}

void LZWEncoder::Insert(int prefix, uint8_t byte, int code) {
  uint32_t key = (uint32_t(prefix) << 8 | byte) + 1;
  uint32_t i = Slot(key);
  while (hashKey_[i] != 0) i = (i + 1) & (kHashSize - 1);
  hashKey_[i] = key;
  hashCode_[i] = static_cast<uint16_t>(code);
}

// Packs codes most significant bit first. After each call fewer than 8 bits stay pending, so a
// 12-bit code needs at most 19 bits of pending_.
void LZWEncoder::PutCode(int code) {
  pending_ = (pending_ << codeWidth_) | uint32_t(code);
  pendingBits_ += codeWidth_;
  while (pendingBits_ >= 8) {
    pendingBits_ -= 8;
    *out_++ = static_cast<uint8_t>(pending_ >> pendingBits_);
  }
  // Drops the bits already written so that the next shift keeps only unwritten bits.
  pending_ &= (1u << pendingBits_) - 1;
}

// Can be called several times for one stream: prefix_, the table and the pending bits carry over
// between calls, and the return value counts only this call's bytes. With the predictor, data is
// changed in place.
int LZWEncoder::Encode(uint8_t* data, uint8_t* out, int length, int rowLength, bool predictor) {
  out_ = outStart_ = out;
  if (length <= 0) {
    if (!clearWritten_) {
      PutCode(256);
      clearWritten_ = true;
    }
    return static_cast<int>(out_ - outStart_);
  }
  if (predictor && rowLength > 1) {
    for (int rowStart = 0; rowStart < length; rowStart += rowLength) {
      int rowEnd = rowStart + rowLength < length ? rowStart + rowLength : length;
      // Runs backwards so that each byte subtracts its neighbour's original value rather than an
      // already-differenced one.
      for (int i = rowEnd - 1; i > rowStart; --i) {
        data[i] = static_cast<uint8_t>(data[i] - data[i - 1]);
      }
    }
  }
  if (!clearWritten_) {
    PutCode(256);
    clearWritten_ = true;
  }
  int i = 0;
  if (prefix_ < 0) prefix_ = data[i++];
  for (; i < length; ++i) {
    uint8_t byte = data[i];
    int code = Find(prefix_, byte);
    if (code >= 0) {
      prefix_ = code;
      continue;
    }
    Insert(prefix_, byte, nextCode_);
    ++nextCode_;
    PutCode(prefix_);
    // The decoder adds each entry one code later, so its switch at 511 matches this one at 512.
    // When nextCode_ reaches 4095, a 12-bit clear goes out before the table resets to 9 bits.
    if (nextCode_ == limit_) {
      if (limit_ == 4095) {
        PutCode(256);
        ResetTable();
      } else {
        ++codeWidth_;
        limit_ = limit_ == 2048 ? 4095 : limit_ * 2;
      }
    }
    prefix_ = byte;
  }
  return static_cast<int>(out_ - outStart_);
}

// A null out_ means Encode was never called. Otherwise Flush writes the last prefix and the end
// code, pads the final byte with low zero bits, and resets for the next stream.
int LZWEncoder::Flush() {
  if (!out_) return 0;
  if (!clearWritten_) PutCode(256);
  if (prefix_ >= 0) {
    PutCode(prefix_);
    // The decoder adds an entry for this last code as well; widen with it so
    // that the end code is written in the width the decoder reads it with.
    ++nextCode_;
    if (nextCode_ == limit_ && limit_ < 4095) ++codeWidth_;
  }
  PutCode(257);
  if (pendingBits_ > 0) {
    *out_++ = static_cast<uint8_t>(pending_ << (8 - pendingBits_));
  }
  pending_ = 0;
  pendingBits_ = 0;
  ResetTable();
  prefix_ = -1;
  clearWritten_ = false;
  return static_cast<int>(out_ - outStart_);
}

LZWEncoder* createLZWEncoder() { return new LZWEncoder; }

// Allows a 12-bit code (1.5 bytes) per input byte plus 3 bytes. For example, n = 1000 gives 1503.
// The sum is computed in long long and clamped to INT_MAX.
int lzwMaxEncodedSize(int n) {
  if (n < 0) n = 0;
  long long size = static_cast<long long>(n) / 2 + n + 3;
  return size > INT_MAX ? INT_MAX : static_cast<int>(size);
}
