// The G4 coded-size measure: the T.6 mode choice of CCITTEncodeLine, summing
// code lengths instead of writing codes (see g4_size.h).
#include "imagefiles/codecs/g4_size.h"

#include <bit>
#include <cstring>
#include <memory>
#include <new>

#include "foundation/errors.h"
#include "imagefiles/codecs/ccitt_internal.h"
#include "imagefiles/codecs/ccitt_tables.h"

using namespace ccitt;

namespace {

// Changing-element lists of one thread, grown to the widest width measured.
struct Lists {
  std::unique_ptr<int[]> reference;
  std::unique_ptr<int[]> current;
  int64_t capacity = 0;
};

// thread_local, so each thread measures with its own lists and needs no locking.
thread_local Lists t_Lists;

void Grow(int width) {
  // The lists only grow; a narrower width reuses the larger buffers.
  int64_t need = ListCapacity(width);
  if (need <= t_Lists.capacity) return;
  // The old buffers are released before the new ones are allocated, and capacity stays 0 until
  // both succeed, so after a failed allocation the next call tries again.
  t_Lists.reference.reset();
  t_Lists.current.reset();
  t_Lists.capacity = 0;
  t_Lists.reference.reset(new (std::nothrow) int[need]);
  if (!t_Lists.reference) throw ERROR_STRING("mmrcode: allocation error #1\n");
  t_Lists.current.reset(new (std::nothrow) int[need]);
  if (!t_Lists.current) {
    t_Lists.reference.reset();
    throw ERROR_STRING("mmrcode: allocation error #2\n");
  }
  t_Lists.capacity = need;
}

inline uint32_t LoadWord(const uint32_t* row, int index) {
  uint32_t word;
  std::memcpy(&word, row + index, sizeof word);
  return word;
}

// Next position at or after p whose pixel differs from colour (1 = black);
// width when there is none.
inline int FindChange(const uint32_t* row, int p, int width, int colour, uint32_t flip) {
  // After the XOR, pixels of the searched colour read as 0 and all others as 1; flip inverts the
  // row first when invert is set.
  const uint32_t toFind = colour ? ~flip : flip;  // bits equal to colour become 0
  const int words = (width + 31) >> 5;
  int index = p >> 5;
  // The mask clears the bits before p in its word, and countl_zero then gives the first differing
  // pixel, since the most significant bit is the leftmost pixel. For p = 0, white, and the word
  // 0x00F00000, x is 8.
  uint32_t w = (LoadWord(row, index) ^ toFind) & (0xFFFFFFFFu >> (p & 31));
  while (true) {
    if (w) {
      int x = (index << 5) + std::countl_zero(w);
      // Bits past width in the last word are cut off by clamping the result to width.
      return x < width ? x : width;
    }
    if (++index >= words) return width;
    w = LoadWord(row, index) ^ toFind;
  }
}

int FindChangingElements(const uint32_t* row, int width, bool invert, int* list) {
  const uint32_t flip = invert ? 0xFFFFFFFFu : 0;
  int n = 0;
  int colour = 0;
  int p = 0;
  // Starts at white and flips the colour at each change, so even indexes hold changes from white
  // to black.
  while (p < width) {
    p = FindChange(row, p, width, colour, flip);
    if (p >= width) break;
    list[n++] = p;
    colour ^= 1;
  }
  SetSentinels(list, n, width);
  return n;
}

inline int64_t RunBits(const RunCode* term, const RunCode* makeup, int run) {
  int64_t bits = 0;
  // A run of 2624 or more first takes 2560 make-up codes. Below 2624, one make-up code at index
  // run >> 6 (40 at most) and one terminating code cover the rest. For run 3000 this gives
  // makeup[40] + makeup[6] + term[56].
  while (run >= 2624) {
    bits += makeup[40].length;  // 2560
    run -= 2560;
  }
  if (run >= 64) {
    bits += makeup[run >> 6].length;
    run &= 63;
  }
  return bits + term[run].length;
}

// Bits of one T.6 line: the encoder's mode choice, step for step.
int64_t LineBits(const Tables& t, const int* ref, int refCount, const int* cur, int width) {
  // Vertical code lengths for a1 - b1 from -3 to +3, indexed by d + 3.
  static const uint8_t kVerticalLength[7] = {7, 6, 3, 1, 3, 6, 7};
  int64_t bits = 0;
  int a0 = -1;
  int colour = 0;
  int ai = 0;
  int bi = 0;
  while (a0 < width) {
    // Keeps bi within the list's end while preserving its parity, so b1 keeps the colour the
    // search needs.
    if (bi > refCount) bi = refCount + ((bi - refCount) & 1);
    while (ref[bi] <= a0 && ref[bi] < width) bi += 2;
    int b1 = ref[bi];
    int b2 = ref[bi + 1];
    int a1 = cur[ai];
    // Pass mode applies when the reference run ends before a1; a0 moves to b2 and the colour stays
    // the same.
    if (b2 < a1) {  // pass
      bits += 4;
      a0 = b2;
      bi += 2;
      continue;
    }
    int d = a1 - b1;
    if (d >= -3 && d <= 3) {  // vertical
      bits += kVerticalLength[d + 3];
      a0 = a1;
      colour ^= 1;
      ++ai;
      // a0 now sits at a1 and the colour has flipped, so bi moves by one to match the new parity,
      // going back when the previous reference change still lies after a0.
      if (bi > 0 && ref[bi - 1] > a0) {
        --bi;
      } else {
        ++bi;
      }
      continue;
    }
    int a2 = cur[ai + 1];
    // a0 is -1 at the start of a line, where the first run begins at 0.
    int start = a0 < 0 ? 0 : a0;
    bits += 3;  // horizontal
    if (colour) {
      bits += RunBits(t.blackTerm, t.blackMakeup, a1 - start);
      bits += RunBits(t.whiteTerm, t.whiteMakeup, a2 - a1);
    } else {
      bits += RunBits(t.whiteTerm, t.whiteMakeup, a1 - start);
      bits += RunBits(t.blackTerm, t.blackMakeup, a2 - a1);
    }
    a0 = a2;
    ai += 2;
  }
  return bits;
}

}  // namespace

void mmrcode(const uint32_t* const* rows, int wordOffset, int width, int rowCount, bool invert,
             int* outBytes) {
  if (width < 1 || rowCount < 1 || !rows) {
    if (outBytes) *outBytes = 0;
    return;
  }
  Grow(width);
  const Tables& t = GetTables();
  int* ref = t_Lists.reference.get();
  int* cur = t_Lists.current.get();
  int refCount = 0;
  // The reference starts with no changes, an all-white line.
  SetSentinels(ref, 0, width);  // the imaginary all-white line above the first
  int64_t bits = 0;
  for (int r = 0; r < rowCount; ++r) {
    int n = FindChangingElements(rows[r] + wordOffset, width, invert, cur);
    bits += LineBits(t, ref, refCount, cur, width);
    // The current line becomes the next line's reference; swapping the pointers avoids a copy.
    std::swap(ref, cur);
    refCount = n;
  }
  // Bits are rounded up to whole bytes, and the result is clamped to INT32_MAX.
  int64_t bytes = (bits + 7) >> 3;
  if (outBytes) *outBytes = bytes > INT32_MAX ? INT32_MAX : static_cast<int>(bytes);
}

// Frees only the calling thread's lists; the next mmrcode on this thread allocates them again.
void mmrcodeFree() {
  t_Lists.reference.reset();
  t_Lists.current.reset();
  t_Lists.capacity = 0;
}
