// CCITT T.4 and T.6 line encoder and the stream that drives it over blocks of
// lines (the tile memory manager codes its idle 1-bit tiles as T.6 pages).
#include <bit>
#include <cstring>
#include <utility>

#include "foundation/diag_log.h"
#include "imagefiles/codecs/ccitt.h"
#include "imagefiles/codecs/ccitt_internal.h"
#include "imagefiles/codecs/ccitt_tables.h"

using namespace ccitt;

namespace {

// MSB-first bit writer over the caller's buffer. Bytes are stored only below
// capacity; the position advances in any case, so an overflow shows in pos.
struct Writer {
  // Caller's buffer; bytes go here only while pos is below capacity.
  uint8_t* out;
  // Byte offset of the next stored byte; may run past capacity, which is how overflow is detected
  // after the fact.
  int64_t pos;
  int64_t capacity;
  uint64_t acc;  // pending bits from bit 63 down
  // Count of pending bits in acc; stays below 32 between calls, so a Put of up to 32 bits never
  // runs off the bottom of the 64-bit accumulator.
  int bits;

  // Moves the top byte of acc out and shifts the next one up, once per byte, so bits leave in
  // MSB-first order.
  inline void Store(int bytes) {
    for (int i = 0; i < bytes; ++i) {
      if (pos < capacity) out[pos] = static_cast<uint8_t>(acc >> 56);
      ++pos;
      acc <<= 8;
    }
  }
  // Appends the code just below the pending bits; once 32 or more are pending, four whole bytes
  // are flushed and the rest stay in acc.
  inline void Put(uint32_t code, int length) {  // length <= 32
    acc |= uint64_t(code) << (64 - bits - length);
    bits += length;
    if (bits >= 32) {
      Store(4);
      bits -= 32;
    }
  }
  // Flushes the pending bits rounded up to whole bytes, e.g. 13 pending bits store 2 bytes, the
  // last one padded with three zero bits, which were already zero in acc.
  inline void Pad() {
    Store((bits + 7) >> 3);
    acc = 0;
    bits = 0;
  }
};

// Runs of 2624 or more take 2560 makeup codes first, so the remainder indexes makeup at most at
// 40; e.g. 5200 gives 2560, 2560, then makeup[1] for 64 and term[16].
inline void PutRun(Writer& w, const RunCode* term, const RunCode* makeup, int run) {
  while (run >= 2624) {
    w.Put(makeup[40].code, makeup[40].length);  // 2560
    run -= 2560;
  }
  if (run >= 64) {
    const RunCode& m = makeup[run >> 6];
    w.Put(m.code, m.length);
    run &= 63;
  }
  w.Put(term[run].code, term[run].length);
}

// EOL (12 bits) or EOL with its tag bit (13 bits), with fill so that it ends
// on a byte boundary when asked.
inline void PutEOL(Writer& w, bool withTag, int tag, bool fill) {
  // With fill, zeros are inserted so the code ends on a byte edge; e.g. 5 pending bits and a
  // 12-bit EOL need 7 zeros, for 24 bits in all.
  int length = withTag ? 13 : 12;
  if (fill) {
    int zeros = (8 - (w.bits + length) % 8) % 8;
    if (zeros) w.Put(0, zeros);
  }
  if (withTag) {
    w.Put(0x002 | tag, 13);
  } else {
    w.Put(0x001, 12);
  }
}

// Next position at or after p whose pixel differs from colour; width if none.
inline int FindChange(const uint8_t* line, int p, int width, int colour) {
  // XOR with the run's colour turns its pixels into 0 bits, so the first 1 bit is the change.
  const uint8_t flip = colour ? 0xFF : 0x00;
  int lastByte = (width + 7) >> 3;
  int byte = p >> 3;
  // Masks off the pixels of the first byte that lie before p.
  uint8_t b = static_cast<uint8_t>((line[byte] ^ flip) & (0xFF >> (p & 7)));
  if (b) {
    int x = byte * 8 + std::countl_zero(b);
    // Padding bits past the width can look like a change; those hits are clipped to width.
    return x < width ? x : width;
  }
  ++byte;
  const uint64_t flip64 = colour ? ~uint64_t(0) : 0;
  // Scans eight bytes per step; the byte swap puts the first byte in the top bits so countl_zero
  // counts pixels in line order.
  while (byte + 8 <= lastByte) {
    uint64_t word;
    std::memcpy(&word, line + byte, 8);
    word = __builtin_bswap64(word) ^ flip64;
    if (word) {
      int x = byte * 8 + std::countl_zero(word);
      return x < width ? x : width;
    }
    byte += 8;
  }
  while (byte < lastByte) {
    b = static_cast<uint8_t>(line[byte] ^ flip);
    if (b) {
      int x = byte * 8 + std::countl_zero(b);
      return x < width ? x : width;
    }
    ++byte;
  }
  return width;
}

// Lists positions where the colour flips, starting white, then appends the width sentinels; e.g.
// width 8, byte 0x3C gives {2, 6} and n = 2. list must have room for n plus kSentinels entries.
int FindChangingElements(const uint8_t* line, int width, int* list) {
  int n = 0;
  int colour = 0;
  int p = 0;
  while (p < width) {
    p = FindChange(line, p, width, colour);
    if (p >= width) break;
    list[n++] = p;
    colour ^= 1;
  }
  SetSentinels(list, n, width);
  return n;
}

// Codes n + 1 alternating runs starting white; a line starting black opens with a white run of 0.
// E.g. {2, 6} at width 8 gives white 2, black 4, white 2.
void EncodeOneDimensional(Writer& w, const int* cur, int n, int width) {
  const Tables& t = GetTables();
  int start = 0;
  for (int i = 0; i <= n; ++i) {
    int end = i < n ? cur[i] : width;
    if (i & 1) {
      PutRun(w, t.blackTerm, t.blackMakeup, end - start);
    } else {
      PutRun(w, t.whiteTerm, t.whiteMakeup, end - start);
    }
    start = end;
  }
}

// T.6 coding of the current list against the reference list.
void EncodeTwoDimensional(Writer& w, const int* ref, int refCount, const int* cur, int width) {
  const Tables& t = GetTables();
  // a0 starts at an imaginary white pixel before the line.
  int a0 = -1;
  int colour = 0;
  int ai = 0;  // index of a1 in cur
  int bi = 0;  // index of b1 in ref
  while (a0 < width) {
    // Past the real elements, bi is pulled back onto the sentinels while keeping its parity, since
    // even indices are changes to black and the parity selects b1's colour.
    if (bi > refCount) bi = refCount + ((bi - refCount) & 1);
    while (ref[bi] <= a0 && ref[bi] < width) bi += 2;
    int b1 = ref[bi];
    int b2 = ref[bi + 1];
    int a1 = cur[ai];
    // Pass mode: b2 lies left of a1, so a0 jumps to b2 with the colour unchanged.
    if (b2 < a1) {
      w.Put(0x1, 4);  // pass 0001
      a0 = b2;
      bi += 2;
      continue;
    }
    int d = a1 - b1;
    // Vertical mode, indexed by d + 3; e.g. a1 = 10, b1 = 12 gives d = -2 and the 6-bit code
    // 000010.
    if (d >= -3 && d <= 3) {
      static const uint8_t kCode[7] = {0x2, 0x2, 0x2, 0x1, 0x3, 0x3, 0x3};
      static const uint8_t kLength[7] = {7, 6, 3, 1, 3, 6, 7};
      w.Put(kCode[d + 3], kLength[d + 3]);
      a0 = a1;
      colour ^= 1;
      ++ai;
      // The colour flipped, so b1 needs the other parity: step back if the previous reference
      // element still lies past the new a0, else forward.
      if (bi > 0 && ref[bi - 1] > a0) {
        --bi;
      } else {
        ++bi;
      }
      continue;
    }
    int a2 = cur[ai + 1];  // a sentinel (width) when no further element exists
    // The first run of a line is measured from 0, not from the imaginary a0 of -1.
    int start = a0 < 0 ? 0 : a0;
    w.Put(0x1, 3);  // horizontal 001
    if (colour) {
      PutRun(w, t.blackTerm, t.blackMakeup, a1 - start);
      PutRun(w, t.whiteTerm, t.whiteMakeup, a2 - a1);
    } else {
      PutRun(w, t.whiteTerm, t.whiteMakeup, a1 - start);
      PutRun(w, t.blackTerm, t.blackMakeup, a2 - a1);
    }
    // Two runs coded, so the colour at a2 is the same as at a0.
    a0 = a2;
    ai += 2;
  }
}

}  // namespace

CCITTState* CCITTEncodeLine(int type, CCITTState* state, int width, bool groupStart, bool lastLine,
                            bool groupEnd, int flags, const uint8_t* line, uint8_t* out,
                            int capacity, int* outPos) {
  // Every failure frees the given state and returns null, so the caller's state is consumed either
  // way.
  if (type < 0 || type > 3 || !line || !out || !outPos || capacity < 0 || *outPos < 0) {
    ErrorLog("CCITTEncodeLine: invalid arguments\n");
    CCITTFree(state);
    return nullptr;
  }
  bool twoDimensionalType = type == kCCITTT6 || type == kCCITTT42D;
  if (!state) {
    state = CCITTInit(width, twoDimensionalType);
    if (!state) return nullptr;
  } else if (state->width != width || (twoDimensionalType && !state->reference)) {
    ErrorLog("CCITTEncodeLine: state does not fit the line\n");
    CCITTFree(state);
    return nullptr;
  }
  const Tables& t = GetTables();
  (void)t;
  // Resumes from the bits left pending by the previous line; they reach out only on a later flush.
  Writer w{out, *outPos, capacity, state->outBuffer, state->outBits};

  // Each T.6 group is coded against an all-white reference line with no changing elements.
  if (type == kCCITTT6 && groupStart) {
    state->referenceCount = 0;
    SetSentinels(state->reference, 0, width);
  }
  int n = FindChangingElements(line, width, state->current);

  bool fill = (flags & kCCITTFillBits) != 0;
  // In T.4 2-D the first line of each group is coded 1-D; the EOL tag bit is 1 for a 1-D line and
  // 0 for a 2-D one.
  bool twoD = type == kCCITTT6 || (type == kCCITTT42D && !groupStart);
  if ((type == kCCITTT41D || type == kCCITTT42D) && !(flags & kCCITTNoEOL) &&
      !(groupStart && (flags & kCCITTNoFirstEOL))) {
    PutEOL(w, type == kCCITTT42D, twoD ? 0 : 1, fill);
  }
  if (twoD) {
    EncodeTwoDimensional(w, state->reference, state->referenceCount, state->current, width);
  } else {
    EncodeOneDimensional(w, state->current, n, width);
  }
  // Only 2-D states hold a reference list; swapping the two lists makes this line the reference
  // for the next without copying.
  if (state->reference) {
    std::swap(state->reference, state->current);
    state->referenceCount = n;
  }

  bool ends = groupEnd || lastLine;
  if (ends) {
    // End of block is two EOLs in T.6, or six EOLs in T.4, followed by padding that flushes every
    // pending bit.
    if (type == kCCITTT6 && !(flags & kCCITTNoEOFB)) {
      w.Put(0x001, 12);
      w.Put(0x001, 12);
    } else if ((type == kCCITTT41D || type == kCCITTT42D) && !(flags & kCCITTNoRTC)) {
      for (int i = 0; i < 6; ++i) PutEOL(w, type == kCCITTT42D, 1, fill);
    }
    w.Pad();
  } else {
    bool align = type == kCCITTMH || (type == kCCITTT6 && (flags & kCCITTAlignT6)) ||
                 ((type == kCCITTT41D || type == kCCITTT42D) && (flags & kCCITTAlignT4));
    if (align) {
      // Pad the partial byte only; whole pending bytes stay in the accumulator.
      int pad = (8 - (w.bits & 7)) & 7;
      if (pad) w.Put(0, pad);
    }
  }
  // Pending bits carry over to the next call through the state.
  state->outBuffer = w.acc;
  state->outBits = w.bits;
  *outPos = w.pos > INT32_MAX ? INT32_MAX : static_cast<int>(w.pos);
  // Overflow is found only after coding; *outPos then holds the position the output reached.
  if (w.pos > capacity) {
    ErrorLog("CCITTEncodeLine: output buffer of %d bytes too small\n", capacity);
    CCITTFree(state);
    return nullptr;
  }
  // Null is returned both at the last line and on failure; callers tell them apart by lastLine and
  // *outPos.
  if (lastLine) {
    CCITTFree(state);
    return nullptr;
  }
  return state;
}

void CCITTEncodeStream::Init(int codingType, int lineWidth, int lineBytes, int rows, int k,
                             int codingFlags, bool withKGroups, bool withGroupEnds) {
  state = nullptr;
  type = codingType;
  width = lineWidth;
  bytesPerLine = lineBytes;
  // A value of -1 means the row count is open, and the stream then never ends a block by itself.
  rowsLeft = rows;
  kFactor = k;
  flags = codingFlags;
  kGroups = withKGroups;
  groupEnds = withGroupEnds;
  kCounter = 0;
}

bool CCITTEncodeStream::EncodeLines(const uint8_t* lines, int byteCount, uint8_t* out, int capacity,
                                    int* outLen) {
  if (!outLen) return false;
  *outLen = 0;
  if (bytesPerLine < 1 || width < 1 || int64_t(width) > int64_t(bytesPerLine) * 8 ||
      byteCount < 0 || (byteCount > 0 && !lines)) {
    ErrorLog("CCITTEncodeStream: invalid line layout\n");
    return false;
  }
  // Only whole lines are coded; leftover bytes are ignored.
  int count = byteCount / bytesPerLine;
  for (int i = 0; i < count; ++i) {
    // kCounter counts down the lines of a group of kFactor lines and reloads when it reaches 0.
    if (kCounter == 0) kCounter = kFactor;
    if (rowsLeft != -1) --rowsLeft;
    // Without K groups, a group starts only when no state is open, that is, on the first line.
    bool groupStart = kGroups ? kCounter == kFactor : state == nullptr;
    bool lastLine = rowsLeft == 0;
    bool groupEnd = (kGroups && groupEnds) ? (kCounter == 1 || rowsLeft == 0) : rowsLeft == 0;
    --kCounter;
    CCITTState* next = CCITTEncodeLine(type, state, width, groupStart, lastLine, groupEnd, flags,
                                       lines + int64_t(i) * bytesPerLine, out, capacity, outLen);
    state = next;
    if (!next) {
      // A null state after the last line, with the output within capacity, is the normal end of
      // the stream.
      if (lastLine && *outLen <= capacity) break;  // the stream ended and freed its state
      return false;
    }
  }
  return true;
}

// Frees a state still open, such as when the row count was open and no last line came.
void CCITTEncodeStream::Release() {
  CCITTFree(state);
  state = nullptr;
}
