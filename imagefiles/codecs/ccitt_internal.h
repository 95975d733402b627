// Pieces shared by the CCITT decoder and encoder (internal).
#pragma once

#include <cstdint>
#include <cstring>

namespace ccitt {

// Sentinel entries kept after the real elements of a changing-element list.
constexpr int kSentinels = 4;
// Entries allocated per list: every position 0..width, two elements past the
// width (a failing line), the sentinels and one spare.
inline int64_t ListCapacity(int width) { return int64_t(width) + 3 + kSentinels; }

inline void SetSentinels(int* list, int count, int width) {
  for (int i = 0; i < kSentinels; ++i) list[count + i] = width;
}

// Sets bits [start, end) of a packed MSB-first line (start < end).
inline void SetBits(uint8_t* line, int start, int end) {
  int sb = start >> 3;
  int eb = end >> 3;
  if (sb == eb) {
    line[sb] |= static_cast<uint8_t>((0xFF >> (start & 7)) & ~(0xFF >> (end & 7)));
    return;
  }
  line[sb] |= static_cast<uint8_t>(0xFF >> (start & 7));
  int mid = eb - sb - 1;
  if (mid > 0) {
    uint8_t* p = line + sb + 1;
    if (mid < 16) {
      for (int i = 0; i < mid; ++i) p[i] = 0xFF;
    } else {
      std::memset(p, 0xFF, mid);
    }
  }
  if (end & 7) line[eb] |= static_cast<uint8_t>(~(0xFF >> (end & 7)));
}

// Words of the change bitmap (CCITTState::changeWords) for lists of
// listCapacity entries: one bit for every position of a line, and a spare.
inline int64_t ChangeWordCount(int64_t listCapacity) { return (listCapacity + 63) / 64 + 1; }

// The prefix parity of a word, most significant bit first: bit p of the
// result is the parity of bits 0..p (counted from the top) of x.
inline uint64_t PrefixParity(uint64_t x) {
  x ^= x >> 1;
  x ^= x >> 2;
  x ^= x >> 4;
  x ^= x >> 8;
  x ^= x >> 16;
  x ^= x >> 32;
  return x;
}

// Clears the words of a change bitmap that a line of width pixels may have
// toggled (positions up to width + 3).
inline void ClearChanges(uint64_t* words, int width) {
  std::memset(words, 0, (size_t(width >> 6) + 2) * sizeof(uint64_t));
}

// Writes a line of (width + 7) / 8 bytes from the change bitmap of its
// changing elements (positions at and past the width are ignored; runs start
// white; 1 bits for black, for white with invert; padding bits 0) and clears
// the bitmap: each word becomes 64 pixels through its prefix parity, so the
// line is written without a branch per run. words has width / 64 + 2
// entries.
inline void WriteChanges(uint8_t* dst, int width, bool invert, uint64_t* words) {
  const int whole = width >> 6;
  uint64_t colour = invert ? ~uint64_t(0) : 0;  // the colour entering the word
  for (int w = 0; w < whole; ++w) {
    uint64_t y = PrefixParity(words[w]) ^ colour;
    words[w] = 0;
    colour = 0 - (y & 1);
    y = __builtin_bswap64(y);
    std::memcpy(dst + 8 * size_t(w), &y, 8);
  }
  const int tail = width & 63;
  if (tail != 0) {
    uint64_t y = (PrefixParity(words[whole]) ^ colour) & (~uint64_t(0) << (64 - tail));
    uint8_t* to = dst + 8 * size_t(whole);
    const int bytes = (tail + 7) >> 3;
    for (int i = 0; i < bytes; ++i) to[i] = static_cast<uint8_t>(y >> (56 - 8 * i));
  }
  words[whole] = 0;
}

}  // namespace ccitt
