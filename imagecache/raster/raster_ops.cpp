/*
 * Implements the raster line operations with byte tables that are built at compile time, plus one
 * blend table that is built lazily. CopyBits is the general bit mover, and FillSpan uses it with
 * the outside bits kept. The 1-bit box sums take byte-wise fast paths when they can and otherwise
 * fall back to per-group counts through CountBitsInSpan. BlendSeparation and DarkenByOpacity share
 * BlendTable, which is filled once under std::call_once and only read afterwards.
 */
#include "imagecache/raster/raster_ops.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <mutex>

#include "foundation/errors.h"
#include "foundation/library_init.h"

namespace {

// Counts each of the eight bits at compile time; for example 0xB0 gives 3.
constexpr std::array<uint8_t, 256> MakeBitCount() {
  std::array<uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) {
    int n = 0;
    for (int b = 0; b < 8; ++b) n += (i >> b) & 1;
    t[size_t(i)] = uint8_t(n);
  }
  return t;
}

// Moves bit b to bit 7 - b, so 0x01 becomes 0x80.
constexpr std::array<uint8_t, 256> MakeBitReverse() {
  std::array<uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) {
    int r = 0;
    for (int b = 0; b < 8; ++b) r |= ((i >> b) & 1) << (7 - b);
    t[size_t(i)] = uint8_t(r);
  }
  return t;
}

// Pair and nibble counts packed for the 1-bit box sums at factors 2 and 4:
// kPairCounts[b] holds the four 2-pixel counts of b, 8 bits each, first
// pixel pair in the low byte; kNibbleCounts[b] the two 4-pixel counts.
constexpr std::array<uint32_t, 256> MakePairCounts() {
  std::array<uint32_t, 256> t{};
  for (int i = 0; i < 256; ++i) {
    uint32_t v = 0;
    for (int p = 0; p < 4; ++p) {
      // Pair p takes bits 7-2p and 6-2p. For i = 0xC1, pair 0 counts 2 and pair 3 counts 1, so v =
      // 0x01000002.
      int bits = (i >> (6 - 2 * p)) & 3;
      v |= uint32_t((bits & 1) + (bits >> 1)) << (8 * p);
    }
    t[size_t(i)] = v;
  }
  return t;
}

constexpr std::array<uint8_t, 256> kBitCountTable = MakeBitCount();
constexpr std::array<uint8_t, 256> kBitReverseTable = MakeBitReverse();
constexpr std::array<uint32_t, 256> kPairCounts = MakePairCounts();

// Pixel x sits in byte x >> 3, first pixel in the top bit; x = 10 reads byte 1 shifted right by 5.
inline int Bit(const uint8_t* line, int64_t x) { return (line[x >> 3] >> (7 - (x & 7))) & 1; }

}  // namespace

// The constexpr tables are exported by expanding R16 sixteen times over C. C is then redefined so
// that the same R16 fills kBitReverse from the reverse table.
const uint8_t kBitCount[256] = {
#define C(i) kBitCountTable[i]
#define R16(b)                                                                                    \
  C(b), C(b + 1), C(b + 2), C(b + 3), C(b + 4), C(b + 5), C(b + 6), C(b + 7), C(b + 8), C(b + 9), \
      C(b + 10), C(b + 11), C(b + 12), C(b + 13), C(b + 14), C(b + 15)
    R16(0),   R16(16),  R16(32),  R16(48),  R16(64),  R16(80),  R16(96), R16(112), R16(128),
    R16(144), R16(160), R16(176), R16(192), R16(208), R16(224), R16(240)
#undef C
#define C(i) kBitReverseTable[i]
};
const uint8_t kBitReverse[256] = {R16(0),   R16(16),  R16(32),  R16(48),  R16(64),  R16(80),
                                  R16(96),  R16(112), R16(128), R16(144), R16(160), R16(176),
                                  R16(192), R16(208), R16(224), R16(240)
#undef C
#undef R16
};
const uint8_t kEdgeMask[9] = {0x00, 0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE, 0xFF};
const uint8_t kEdgeMaskInverse[9] = {0xFF, 0x7F, 0x3F, 0x1F, 0x0F, 0x07, 0x03, 0x01, 0x00};

int InvertBytes(uint8_t* buffer, int count) {
  for (int i = 0; i < count; ++i) buffer[i] = uint8_t(~buffer[i]);
  return count;
}

void CopyBits(uint8_t* dst, int64_t dstBit, const uint8_t* src, int64_t srcBit, int64_t bitCount,
              int edgeMode) {
  // A zero or negative count touches no byte.
  if (bitCount <= 0) return;
  const int64_t dstEnd = dstBit + bitCount;  // exclusive
  const int64_t firstByte = dstBit >> 3, lastByte = (dstEnd - 1) >> 3;
  const int64_t delta = srcBit - dstBit;

  // Edge bytes bit by bit (the copied bits only), then the outside bits.
  auto edge = [&](int64_t j) {
    // Starts from the existing byte, so kEdgeKeep keeps the outside bits; inside collects the
    // copied positions.
    uint8_t value = dst[j];
    uint8_t inside = 0;
    for (int b = 0; b < 8; ++b) {
      int64_t p = j * 8 + b;
      if (p < dstBit || p >= dstEnd) continue;
      uint8_t m = uint8_t(0x80 >> b);
      inside |= m;
      if (Bit(src, p + delta)) {
        value |= m;
      } else {
        value &= uint8_t(~m);
      }
    }
    // Clear ANDs with the copied positions; any mode other than clear or keep sets the outside
    // bits.
    if (edgeMode == kEdgeClear) {
      value &= inside;
    } else if (edgeMode != kEdgeKeep) {
      value |= uint8_t(~inside);
    }
    dst[j] = value;
  };
  // Bytes whose eight bits are all copied: [fullFirst, fullEnd). Only the
  // partial bytes at either end go bit by bit (a tile-wide copy from a byte
  // boundary has none).
  const int64_t fullFirst = (dstBit + 7) >> 3, fullEnd = dstEnd >> 3;
  // When no byte is fully covered, only the edge bytes are written. For example, dstBit 6 with 4
  // bits gives fullFirst 1 and fullEnd 1, so bytes 0 and 1 go bit by bit.
  if (fullFirst >= fullEnd) {
    edge(firstByte);
    if (lastByte != firstByte) edge(lastByte);
    return;
  }
  if ((dstBit & 7) != 0) edge(firstByte);
  // Every source byte read holds copied bits.
  const int64_t q = fullFirst * 8 + delta;
  // q is the source bit that lands on the first full destination byte; its offset within a byte
  // decides between memcpy and shifting.
  const int shift = int(q & 7);
  const uint8_t* s = src + (q >> 3);
  uint8_t* d = dst + fullFirst;
  const int64_t middle = fullEnd - fullFirst;
  if (shift == 0) {
    std::memcpy(d, s, size_t(middle));
  } else {
    // Each byte joins the tail of one source byte with the head of the next; with shift 3, d = s0
    // << 3 | s1 >> 5.
    for (int64_t i = 0; i < middle; ++i) {
      d[i] = uint8_t((s[i] << shift) | (s[i + 1] >> (8 - shift)));
    }
  }
  // Only an unaligned end leaves a partial last byte.
  if ((dstEnd & 7) != 0) edge(lastByte);
}

namespace {

// Counts each group through CountBitsInSpan, so any alignment and any factor work; min clips the
// last group to count.
void OneBitSumsGeneral(uint32_t* sums, const uint8_t* line, int factor, int count, int first) {
  for (int k = 0, g = 0; k < count; k += factor, ++g) {
    int end = std::min(k + factor, count);
    sums[g] += uint32_t(CountBitsInSpan(line, first + k, first + end));
  }
}

void OneBitSums(uint32_t* sums, const uint8_t* line, int factor, int count, int first) {
  // The fast paths need a byte-aligned start and a factor of 1, 2, 4 or a multiple of 8; factor 3,
  // or first = 5, goes the general way.
  if ((first & 7) != 0 || !(factor == 1 || factor == 2 || factor == 4 || factor % 8 == 0)) {
    OneBitSumsGeneral(sums, line, factor, count, first);
    return;
  }
  const uint8_t* p = line + (first >> 3);
  const int wholeBytes = count >> 3;
  const int rest = count & 7;
  // One sum per byte. For 19843 pixels that is 2480 whole bytes, and the 3 remaining bits are
  // summed at the end.
  if (factor == 8) {
    for (int i = 0; i < wholeBytes; ++i) sums[i] += kBitCountTable[p[i]];
  } else if (factor % 8 == 0) {
    // Each group spans factor / 8 whole bytes; factor 32 reads 4 bytes per sum.
    const int perSum = factor >> 3;
    const int fullGroups = count / factor;
    int i = 0;
    for (int g = 0; g < fullGroups; ++g, i += perSum) {
      uint32_t s = 0;
      for (int b = 0; b < perSum; ++b) s += kBitCountTable[p[i + b]];
      sums[g] += s;
    }
    // For example, count 100 at factor 32 gives 3 full groups. Group 3 then adds byte 12 masked to
    // its first 4 bits.
    if (count % factor != 0) {
      // The last, partial group: its whole bytes, then its last bits.
      uint32_t s = 0;
      for (; i < wholeBytes; ++i) s += kBitCountTable[p[i]];
      if (rest != 0) s += kBitCountTable[p[wholeBytes] & kEdgeMask[rest]];
      sums[fullGroups] += s;
    }
    // Returns early because the multi-byte branch has already added the tail bits.
    return;
  } else if (factor == 4) {
    // The high nibble holds the earlier four pixels, so it goes to the even sum.
    for (int i = 0; i < wholeBytes; ++i) {
      uint8_t b = p[i];
      sums[2 * i] += kBitCountTable[b >> 4];
      sums[2 * i + 1] += kBitCountTable[b & 15];
    }
  } else if (factor == 2) {
    for (int i = 0; i < wholeBytes; ++i) {
      // Unpacks the four pair counts, with the low byte for the first pair.
      uint32_t v = kPairCounts[p[i]];
      uint32_t* s = sums + 4 * i;
      s[0] += v & 0xFF;
      s[1] += (v >> 8) & 0xFF;
      s[2] += (v >> 16) & 0xFF;
      s[3] += v >> 24;
    }
  } else {  // factor 1
    for (int i = 0; i < wholeBytes; ++i) {
      uint8_t b = p[i];
      uint32_t* s = sums + 8 * i;
      for (int k = 0; k < 8; ++k) s[k] += (b >> (7 - k)) & 1u;
    }
  }
  // For factors 1, 2, 4 and 8, wholeBytes * 8 is a multiple of factor, so the tail starts exactly
  // at sum (wholeBytes * 8) / factor.
  if (rest != 0) {
    // The last bits of the line: whole groups and a partial last group.
    OneBitSumsGeneral(sums + (wholeBytes * 8) / factor, line, factor, rest, first + wholeBytes * 8);
  }
}

}  // namespace

void AddBoxSums(uint32_t* sums, const uint8_t* line, int depth, int factor, int pixelCount,
                int firstPixel) {
  // A factor of zero would never advance the group loops, so it returns first.
  if (pixelCount <= 0 || factor <= 0) return;
  if (depth == 0) {
    OneBitSums(sums, line, factor, pixelCount, firstPixel);
    return;
  }
  // Pixel x uses bytes 3x to 3x+2 after firstPixel * 3, and each group fills three sums.
  if (depth == 2 || depth == 3) {
    const uint8_t* p = line + size_t(firstPixel) * 3;
    for (int k = 0, g = 0; k < pixelCount; k += factor, ++g) {
      int end = std::min(k + factor, pixelCount);
      uint32_t a = 0, b = 0, c = 0;
      for (int x = k; x < end; ++x) {
        a += p[3 * x];
        b += p[3 * x + 1];
        c += p[3 * x + 2];
      }
      sums[3 * g] += a;
      sums[3 * g + 1] += b;
      sums[3 * g + 2] += c;
    }
    return;
  }
  // Any other depth is one byte per pixel.
  const uint8_t* p = line + firstPixel;
  if (factor == 1) {
    for (int x = 0; x < pixelCount; ++x) sums[x] += p[x];
    return;
  }
  for (int k = 0, g = 0; k < pixelCount; k += factor, ++g) {
    int end = std::min(k + factor, pixelCount);
    uint32_t s = 0;
    for (int x = k; x < end; ++x) s += p[x];
    sums[g] += s;
  }
}

void NormaliseBoxSums(uint8_t* out, const uint32_t* sums, int count, uint32_t divisor,
                      bool fromOneBit) {
  // A zero divisor leaves out untouched.
  if (divisor == 0) return;
  if (fromOneBit) {
    // Widening to 64 bits keeps sums * 255 from overflowing; for example, 32 set bits of 64 give
    // 127.
    for (int i = 0; i < count; ++i) out[i] = uint8_t(uint64_t(sums[i]) * 255u / divisor);
  } else {
    for (int i = 0; i < count; ++i) out[i] = uint8_t(sums[i] / divisor);
  }
}

namespace {

// Works eight bytes at a time through memcpy loads, so no alignment is needed, then byte by byte
// for the rest. The operations are bitwise, so both paths agree, and uint8_t keeps the low byte of
// a complemented result.
template <typename Op>
void Combine(uint8_t* dst, const uint8_t* src, int count, Op op) {
  int i = 0;
  if (count >= 4) {
    for (; i + 8 <= count; i += 8) {
      uint64_t d, s;
      std::memcpy(&d, dst + i, 8);
      std::memcpy(&s, src + i, 8);
      d = op(d, s);
      std::memcpy(dst + i, &d, 8);
    }
  }
  for (; i < count; ++i) dst[i] = uint8_t(op(uint64_t(dst[i]), uint64_t(src[i])));
}

}  // namespace

// Codes that are not listed reach AssertFailed with 0xFF00.
void ByteRasterOp(uint8_t* dst, const uint8_t* src, int count, int code) {
  switch (code) {
    case kRopAnd:
      Combine(dst, src, count, [](uint64_t d, uint64_t s) { return d & s; });
      break;
    case kRopOr:
      Combine(dst, src, count, [](uint64_t d, uint64_t s) { return d | s; });
      break;
    case kRopNand:
      Combine(dst, src, count, [](uint64_t d, uint64_t s) { return ~(d & s); });
      break;
    case kRopAndNot:
      Combine(dst, src, count, [](uint64_t d, uint64_t s) { return d & ~s; });
      break;
    case kRopOrNot:
      Combine(dst, src, count, [](uint64_t d, uint64_t s) { return d | ~s; });
      break;
    case kRopNandNot:
      Combine(dst, src, count, [](uint64_t d, uint64_t s) { return ~(d & ~s); });
      break;
    case kRopXor:
      Combine(dst, src, count, [](uint64_t d, uint64_t s) { return d ^ s; });
      break;
    case kRopXnor:
      Combine(dst, src, count, [](uint64_t d, uint64_t s) { return d ^ ~s; });
      break;
    default:
      AssertFailed(0xFF00);
  }
}

void FillSpan(uint8_t* line, int first, int end, int value, int depth) {
  // Depth is checked before the empty case, so a bad depth throws even for an empty span.
  if (depth != 0 && depth != 1) throw ERROR_STRING("Cannot mask color images");
  if (first >= end) return;
  if (depth == 1) {
    std::memset(line + first, value != 0 ? 0xFF : 0x00, size_t(end - first));
    return;
  }
  // A run of equal bits: copied from a constant with the edges kept.
  const uint8_t fill = value != 0 ? 0xFF : 0x00;
  // Two fill bytes provide every source bit CopyBits reads, starting at bit 0.
  const uint8_t pattern[2] = {fill, fill};
  const int64_t n = int64_t(end) - first;
  int64_t firstByte = first >> 3, lastByte = (int64_t(end) - 1) >> 3;
  // A span within one byte is a single keep-edges copy.
  if (firstByte == lastByte) {
    CopyBits(line, first, pattern, 0, n, kEdgeKeep);
    return;
  }
  // For first 5 and end 30: bits 5..7 are copied, bytes 1..2 are memset, and bits 24..29 are
  // copied from byte 3. An aligned first copies a whole first byte.
  CopyBits(line, first, pattern, 0, 8 - (first & 7), kEdgeKeep);
  std::memset(line + firstByte + 1, fill, size_t(lastByte - firstByte - 1));
  CopyBits(line, lastByte * 8, pattern, 0, int64_t(end) - lastByte * 8, kEdgeKeep);
}

int CountBitsInSpan(const uint8_t* line, int first, int end) {
  if (first >= end) return 0;
  int firstByte = first >> 3, lastByte = (end - 1) >> 3;
  if (firstByte == lastByte) {
    // For first 3 and end 6, 0x1F & 0xFC = 0x1C selects bits 3 to 5.
    uint8_t m = uint8_t(kEdgeMaskInverse[first & 7] & kEdgeMask[((end - 1) & 7) + 1]);
    return kBitCountTable[line[firstByte] & m];
  }
  int n = kBitCountTable[line[firstByte] & kEdgeMaskInverse[first & 7]];
  int i = firstByte + 1;
  // Byte order in the 64-bit load does not change the population count.
  for (; i + 8 <= lastByte; i += 8) {
    uint64_t w;
    std::memcpy(&w, line + i, 8);
    n += __builtin_popcountll(w);
  }
  for (; i < lastByte; ++i) n += kBitCountTable[line[i]];
  // Keeps the first ((end - 1) & 7) + 1 bits of the last byte.
  n += kBitCountTable[line[lastByte] & kEdgeMask[((end - 1) & 7) + 1]];
  return n;
}

int CountBits64(uint32_t low, uint32_t high) {
  return __builtin_popcount(low) + __builtin_popcount(high);
}

// Doubles from 1 until the value is reached, so 5 gives 8 and values up to 1 give 1. The 1e300 cap
// stops the loop before infinity.
double SmallestPowerOfTwo(double value) {
  double p = 1.0;
  while (p < value && p < 1e300) p *= 2.0;
  return p;
}

void ResampleLine(uint8_t* out, const uint8_t* cur, int lineBytes, double startX, double fraction,
                  double step, int count, int kind) {
  if (lineBytes <= 0) return;
  const uint8_t* next = cur + lineBytes;
  const double f = fraction;
  const int last = lineBytes - 1;
  // Negative x clamps to 0, g is the integer part and t the fraction. Beyond the last byte, g
  // becomes last with t 0, and g1 never passes last. For startX 0.25, step 2.5 and i = 1: x =
  // 2.75, so g = 2 and t = 0.75.
  auto place = [&](int i, int& g, int& g1, double& t) {
    double x = startX + i * step;
    if (x < 0) x = 0;
    g = int(x);
    t = x - g;
    if (g > last) {
      g = last;
      t = 0;
    }
    g1 = g < last ? g + 1 : last;
  };
  switch (kind) {
    case kResampleBilinear:
      for (int i = 0; i < count; ++i) {
        int g, g1;
        double t;
        place(i, g, g1, t);
        // Horizontal weight t and vertical weight f, where f leans toward next; the result
        // truncates.
        double v =
            (next[g1] * t + next[g] * (1 - t)) * f + (cur[g] * (1 - t) + cur[g1] * t) * (1 - f);
        out[i] = uint8_t(v);
      }
      break;
    case kResampleNearest:
      for (int i = 0; i < count; ++i) {
        // Truncates x and clamps it, reading only cur.
        double x = startX + i * step;
        int g = x < 0 ? 0 : int(x);
        out[i] = cur[g > last ? last : g];
      }
      break;
    case kResampleAverage: {
      // Step 0.7 gives h = 0.65; step 2.5 gives h = -0.25.
      const double h = 1 - step / 2;
      // Both lines are averaged only when f is at least h from each of them. With step 2.5, h is
      // negative, so every output averages four pixels. With step 0.7 and f 0.4, only cur is used.
      if (f >= h && 1 - f >= h) {
        for (int i = 0; i < count; ++i) {
          int g, g1;
          double t;
          place(i, g, g1, t);
          // Near column g only g counts, near g1 only g1, and otherwise both.
          if (t < h) {
            out[i] = uint8_t((cur[g] + next[g]) / 2);
          } else if (1 - t < h) {
            out[i] = uint8_t((cur[g1] + next[g1]) / 2);
          } else {
            out[i] = uint8_t((cur[g] + cur[g1] + next[g] + next[g1]) / 4);
          }
        }
      } else {
        const uint8_t* line = f >= h ? next : cur;
        for (int i = 0; i < count; ++i) {
          int g, g1;
          double t;
          place(i, g, g1, t);
          if (t < h) {
            out[i] = line[g];
          } else if (1 - t < h) {
            out[i] = line[g1];
          } else {
            out[i] = uint8_t((line[g] + line[g1]) / 2);
          }
        }
      }
      break;
    }
    default:
      break;
  }
}

// Control byte 254 repeats the next byte 3 times; control byte 5 copies 6 literal bytes.
int RunDecode(const uint8_t* input, int inputLength, uint8_t* output, int outCapacity,
              int* written) {
  int in = 0, out = 0;
  while (in < inputLength) {
    int n = input[in];
    if (n >= 128) {
      int copies = 257 - n;
      // On a short input or a full output, in stays at this control byte, so the return marks
      // where decoding stopped.
      if (in + 1 >= inputLength || out + copies > outCapacity) break;
      std::memset(output + out, input[in + 1], size_t(copies));
      out += copies;
      in += 2;
    } else {
      int bytes = n + 1;
      if (in + 1 + bytes > inputLength || out + bytes > outCapacity) break;
      std::memcpy(output + out, input + in + 1, size_t(bytes));
      out += bytes;
      in += 1 + bytes;
    }
  }
  if (written != nullptr) *written = out;
  return in;
}

const BlendRow* BlendTable() {
  // std::call_once builds the table once even when threads race, and later calls only read it.
  // T[255][j] = j and T[128][128] = 64.
  static BlendRow table[256];
  static std::once_flag built;
  std::call_once(built, [] {
    for (int i = 0; i < 256; ++i) {
      for (int j = 0; j < 256; ++j) table[i][j] = uint8_t((i * j + 128) / 255);
    }
  });
  return table;
}

void BlendSeparation(uint8_t* channel0, uint8_t* channel1, uint8_t* channel2,
                     const uint8_t* separation, int count, int pixelStep, uint32_t colour,
                     int mixMode, uint32_t overprintColour, uint32_t backgroundColour,
                     bool blackMask) {
  const BlendRow* T = BlendTable();
  uint8_t* ch[3] = {channel0, channel1, channel2};
  const uint8_t c[3] = {uint8_t(colour), uint8_t(colour >> 8), uint8_t(colour >> 16)};
  const uint8_t bg[3] = {uint8_t(backgroundColour), uint8_t(backgroundColour >> 8),
                         uint8_t(backgroundColour >> 16)};
  const uint8_t op[3] = {uint8_t(overprintColour), uint8_t(overprintColour >> 8),
                         uint8_t(overprintColour >> 16)};
  // Overprinting is active unless all three colour bytes are 0xFF.
  const bool overprint = (overprintColour & 0xFFFFFF) != 0xFFFFFF;
  for (int i = 0; i < count; ++i) {
    const uint8_t k = separation[i];
    const size_t at = size_t(i) * size_t(pixelStep);
    if (k == 0) continue;
    if (blackMask) {
      for (int n = 0; n < 3; ++n) ch[n][at] = 0;
      continue;
    }
    // A pixel that already differs from the background takes the overprint colour outright.
    if (overprint && !(ch[0][at] == bg[0] && ch[1][at] == bg[1] && ch[2][at] == bg[2])) {
      for (int n = 0; n < 3; ++n) ch[n][at] = op[n];
      continue;
    }
    for (int n = 0; n < 3; ++n) {
      uint8_t x = ch[n][at];
      if (mixMode == 0) {
        // The ink amount k scales how far the channel is darkened toward c. For k = 255 and c = 0,
        // the result is 0.
        ch[n][at] = T[x][255 - T[k][255 - c[n]]];
      } else {
        // Multiplies the inverted ink-free part by the inverted ink colour part, then inverts the
        // product.
        uint8_t l = T[255 - k][255 - x];
        uint8_t m = T[k][255 - c[n]];
        ch[n][at] = T[255 - l][255 - m];
      }
    }
  }
}

void DarkenByOpacity(uint8_t* line, const uint8_t* other, int count, double opacity) {
  const BlendRow* T = BlendTable();
  // NaN counts as 0 and the value is clamped to [0, 1]; 0.5 rounds to o = 128.
  double clamped = std::isnan(opacity) ? 0.0 : std::clamp(opacity, 0.0, 1.0);
  const int o = int(std::lround(clamped * 255.0));
  // With o = 0, T[other][0] is 0, so the line stays unchanged; a larger o darkens it by other.
  for (int i = 0; i < count; ++i) line[i] = T[line[i]][255 - T[other[i]][o]];
}
