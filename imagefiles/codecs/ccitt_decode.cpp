// CCITT T.4 and T.6 line decoders.
//
// Bits are read through a 64-bit buffer (the next bit in bit 63) refilled a
// word at a time, and codes are looked up by their leading bits in tables
// built once (13 bits for run codes, 7 for mode codes). A line is decoded
// into a changing-element list, then written as runs. A failing line leaves
// the state untouched: the decoders work on a local copy of the bit reader and
// store it back only on success.
#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <utility>

#include "foundation/diag_log.h"
#include "imagefiles/codecs/ccitt.h"
#include "imagefiles/codecs/ccitt_internal.h"
#include "imagefiles/codecs/ccitt_tables.h"

using namespace ccitt;

namespace {

struct Reader {
  const uint8_t* src;
  int64_t pos;    // load position: the next byte to load
  int64_t limit;  // bytes that may be loaded
  uint64_t acc;   // next bit in bit 63; bits below the valid ones are 0 or the data that follows
  int bits;       // valid bits in acc

  inline void Refill() {
    if (bits > 56) return;
    if (pos + 8 <= limit) {
      uint64_t word;
      std::memcpy(&word, src + pos, 8);
      word = __builtin_bswap64(word);
      acc |= word >> bits;
      pos += (63 - bits) >> 3;
      bits |= 56;
    } else {
      while (bits <= 56 && pos < limit) {
        acc |= uint64_t(src[pos++]) << (56 - bits);
        bits += 8;
      }
    }
  }
  inline void Consume(int n) {  // n < 64
    acc <<= n;
    bits -= n;
  }
  inline bool Exhausted() const { return pos >= limit; }
  // Fewer than 32 unread bits left: the whole input is as good as loaded
  // (the measure of a decoder loading 32-bit words).
  inline bool NearlyUsedUp() const { return int64_t(bits) + (limit - pos) * 8 < 32; }
  int64_t Consumed() const { return pos * 8 - bits; }
  // Skips to the next byte boundary of the consumed bits.
  inline void Align() { Consume(bits & 7); }
};

enum Status {
  kOK,
  kError,        // undecodable or inconsistent code (logged)
  kOutOfInput,   // the line needs bits beyond the limit
  kOvershoot,    // runs pass the width while input remains (logged)
  kBeyondWidth,  // runs pass the width with all input loaded: the write fails
};

// The change bitmap of the line being decoded: positions come in
// increasing order (a cancelled element again), so the word being filled
// stays in a register and is stored whole each time, without reading
// memory back. Positions past limit, which only failing lines reach, are
// taken as limit.
struct ChangeBits {
  uint64_t* words;
  int limit;
  unsigned word = 0;
  uint64_t bits = 0;  // the word's toggles so far
  inline void Toggle(int x) {
    const unsigned p = static_cast<unsigned>(x < limit ? x : limit);
    const unsigned w = p >> 6;
    bits = w == word ? bits : 0;
    word = w;
    bits ^= uint64_t(1) << (63 - (p & 63));
    words[w] = bits;
  }
};

// Appends x to a strictly increasing list; x equal to the last element
// cancels it (a run of length 0). False when x lies left of the last element.
// The change bitmap follows the list (a cancelled element is toggled back).
inline bool Append(int* list, int& n, int x, ChangeBits& changes) {
  if (n > 0 && x <= list[n - 1]) {
    if (x < list[n - 1]) return false;
    --n;
    changes.Toggle(x);
    return true;
  }
  list[n++] = x;
  changes.Toggle(x);
  return true;
}

// Decodes one run (make-up codes then a terminating code) of the colour whose
// table is given. Result: the run, or -1 with status set.
inline int64_t DecodeRun(Reader& r, const RunEntry* table, Status& status, int64_t cap) {
  int64_t total = 0;
  for (;;) {
    if (r.bits < kRunLookupBits) r.Refill();
    RunEntry e = table[r.acc >> (64 - kRunLookupBits)];
    if (e.length == 0 || e.length > r.bits) {
      if (r.bits < kRunLookupBits && r.Exhausted()) {
        status = kOutOfInput;
      } else {
        ErrorLog("nextmhcode: decoding error\n");
        status = kError;
      }
      return -1;
    }
    r.Consume(e.length);
    if (e.run == kRunEOL) {
      ErrorLog("nextmhcode: decoding error\n");
      status = kError;
      return -1;
    }
    total += e.run;
    if (e.run < 64) return total;
    if (total > cap) {  // far beyond any line: stop before the sum can grow without end
      ErrorLog("nextmhcode: decoding error\n");
      status = kError;
      return -1;
    }
  }
}

// One-dimensional line: alternating white and black runs.
Status mhdecode(Reader& r, int* cur, int& n, int width, uint64_t* words) {
  ChangeBits changes{words, width};
  const Tables& t = GetTables();
  n = 0;
  int64_t total = 0;
  int colour = 0;
  Status status = kOK;
  while (total < width) {
    int64_t run = DecodeRun(r, colour ? t.black : t.white, status, int64_t(width) + 2560);
    if (run < 0) return status;
    total += run;
    // Cannot fail: runs are >= 0.
    if (!Append(cur, n, static_cast<int>(total), changes)) return kError;
    colour ^= 1;
  }
  if (total != width) {
    if (r.NearlyUsedUp()) return kBeyondWidth;
    ErrorLog("mhdecode: warning: linelen: %ld; expected: %d\n", static_cast<long>(total), width);
    // The line still decodes; it is the write that refuses it.
    return kBeyondWidth;
  }
  --n;  // the last element is the width itself
  return kOK;
}

// The bit of position 0 of a change bitmap word (positions go down from the
// top bit).
constexpr uint64_t kTopBit = uint64_t(1) << 63;

// Two-dimensional line against the reference list (T.6 procedure).
//
// Kept out of line so that its loop has the registers to itself: the bit
// reader, a0, the index of b1 and the list end are locals (stored back on
// every way out), which the compiler can keep in registers. The colour of a0 is the parity of the
// index of b1. Every element is toggled in the change bitmap as it is appended or cancelled;
// elements here never pass width + 3 (b1 is at most the width sentinel, and horizontal runs are
// clamped), which the bitmap holds.
[[gnu::noinline]] Status mmrdecode(Reader& reader, const int* ref, int refCount, int* cur,
                                   int& count, int width, uint64_t* words) {
  const Tables& t = GetTables();
  Reader r = reader;
  int n = 0;
  const auto done = [&](Status result) {
    reader = r;
    count = n;
    return result;
  };
  int a0 = -1;
  int last = -1;  // the last element of the list (-1: none); elements are >= 0
  // Appends x (x above the last element) or cancels the last element (x
  // equal to it: a run of length 0), toggling x in the change bitmap; x left
  // of the last element is ignored, as Append does.
  const auto append = [&](int x) {
    if (__builtin_expect(x <= last, 0)) {
      if (x != last) return;
      --n;
      last = n > 0 ? cur[n - 1] : -1;
    } else {
      cur[n++] = x;
      last = x;
    }
    words[unsigned(x) >> 6] ^= kTopBit >> (x & 63);
  };
  int bi = 0;  // index of b1 in ref: parity equals the colour of a0
  bool lastPass = false;
  Status status = kOK;
  while (a0 < width || lastPass) {
    if (bi > refCount) bi = refCount + ((bi - refCount) & 1);
    while (ref[bi] <= a0 && ref[bi] < width) bi += 2;
    if (r.bits < kModeLookupBits) r.Refill();
    const ModeEntry m = t.modes[r.acc >> (64 - kModeLookupBits)];
    if (m.accept > r.bits) {  // an invalid or extension code, or not enough bits
      if (r.bits < kModeLookupBits && r.Exhausted() && m.mode != kModeExtension) {
        return done(kOutOfInput);
      }
      ErrorLog("getnextmmrcode: decoding error\n");
      return done(kError);
    }
    r.Consume(m.length);
    lastPass = false;
    if (m.mode >= kModeV0) {
      int a1 = ref[bi] + m.delta;
      if (a1 < 0) a1 = 0;
      if (a1 < a0) {
        ErrorLog("mmrdecode: error: changing element %d left of %d\n", a1, a0);
        return done(kError);
      }
      append(a1);
      a0 = a1;
      if (bi > 0 && ref[bi - 1] > a0) {
        --bi;
      } else {
        ++bi;
      }
      continue;
    }
    if (m.mode == kModePass) {
      a0 = ref[bi + 1];
      bi += 2;
      lastPass = true;
      continue;
    }
    // Horizontal mode: a run of a0's colour, then one of the other.
    const int colour = bi & 1;
    const int start = a0 < 0 ? 0 : a0;
    const int64_t cap = int64_t(width) + 2560;
    const int64_t run1 = DecodeRun(r, colour ? t.black : t.white, status, cap);
    if (run1 < 0) return done(status);
    const int64_t run2 = DecodeRun(r, colour ? t.white : t.black, status, cap);
    if (run2 < 0) return done(status);
    int64_t a1 = start + run1;
    int64_t a2 = a1 + run2;
    if (a2 > int64_t(width) + 2) {  // clamp: the line is refused below
      a2 = int64_t(width) + 2;
      if (a1 > a2) a1 = a2 - 1;
    }
    append(static_cast<int>(a1));
    append(static_cast<int>(a2));
    a0 = static_cast<int>(a2);
  }
  if (a0 > width) {
    if (r.NearlyUsedUp()) return done(kBeyondWidth);
    ErrorLog("mmrdecode: warning: linelen: %ld; expected: %d\n", static_cast<long>(a0), width);
    return done(kOvershoot);
  }
  if (n > 0 && cur[n - 1] == width) --n;
  return done(kOK);
}

// Reads an EOL: 11 zero bits and a 1, with at most extraZeros further zeros
// before it. 1: read; 0: not an EOL; -1: input ran out.
int ReadEOL(Reader& r, int64_t extraZeros) {
  int64_t zeros = 0;
  for (;;) {
    r.Refill();
    if (r.bits == 0) return -1;
    int lz = r.acc ? std::countl_zero(r.acc) : 64;
    if (lz >= r.bits) {
      zeros += r.bits;
      while (r.bits > 0) r.Consume(std::min(r.bits, 32));
      if (zeros > 11 + extraZeros) return 0;
      continue;
    }
    zeros += lz;
    if (zeros < 11 || zeros > 11 + extraZeros) return 0;
    r.Consume(lz);  // lz + 1 may be 64: two steps
    r.Consume(1);
    return 1;
  }
}

constexpr int64_t kAnyFill = int64_t(1) << 40;

int ReadBit(Reader& r) {
  r.Refill();
  if (r.bits == 0) return -1;
  int bit = static_cast<int>(r.acc >> 63);
  r.Consume(1);
  return bit;
}

enum Kind { kT6, kT41D, kT42D };

const char* Name(Kind kind) {
  return kind == kT6 ? "T6DecodeLine" : kind == kT41D ? "T41DDecodeLine" : "T42DDecodeLine";
}

struct LineArgs {
  Kind kind;
  CCITTState** state;
  uint8_t* dst;
  int width;
  const uint8_t* src;
  int* bytePos;
  int byteLimit;
  bool firstLine, lastLine, byteAlign;
  bool noEnd;  // noEOFB or noRTC
  bool noEOL;
  bool twoDimensional;
  bool invert, debug, noOutput;
};

void LogFailure(const LineArgs& a, const Reader& entry, const Reader& r, bool writeFailed) {
  if (writeFailed)
    ErrorLog("T6DecodeLine: warning: unable to write output\n");
  else
    ErrorLog("T6DecodeLine: warning: unable to decode line\n");
  ErrorLog("T6DecodeLine: TEMPBC=%d TEMPMAXBC=%d TEMPBITC=%d TEMPWORD=%8X\n",
           static_cast<int>(entry.pos), a.byteLimit, entry.bits,
           static_cast<unsigned>(entry.acc >> 32));
  ErrorLog("T6DecodeLine: ACTBC=%d MAXBC=%d ACTBITC=%d ACTWORD=%8X\n", static_cast<int>(r.pos),
           a.byteLimit, r.bits, static_cast<unsigned>(r.acc >> 32));
  char text[16 * 3 + 2];
  int len = 0;
  int64_t at = r.Consumed() / 8;
  for (int64_t i = at - 8; i < at + 8; ++i) {
    if (i >= 0 && i < a.byteLimit) {
      len += std::snprintf(text + len, sizeof text - len, "%2X ", a.src[i]);
    } else {
      len += std::snprintf(text + len, sizeof text - len, "XX ");
    }
  }
  ErrorLog("%s\n", text);
}

int DecodeLine(const LineArgs& a) {
  const char* name = Name(a.kind);
  bool needReference = a.kind != kT41D;
  if (!a.state || !a.bytePos || a.width < 1 || a.width > kCCITTMaxWidth || a.byteLimit < 0 ||
      (!a.src && a.byteLimit > 0) || (!a.dst && !a.noOutput) || *a.bytePos < 0 ||
      *a.bytePos > a.byteLimit) {
    ErrorLog("%s: invalid arguments\n", name);
    return 0;
  }
  if (a.firstLine) {
    CCITTFree(*a.state);
    *a.state = CCITTInit(a.width, needReference);
    if (!*a.state) return 0;
  }
  CCITTState* s = *a.state;
  if (!s || s->width != a.width || (needReference && !s->reference)) {
    ErrorLog("%s: no decoding state for this line\n", name);
    return 0;
  }

  Reader r{a.src, *a.bytePos, a.byteLimit, s->bitBuffer, s->bits};
  const Reader entry = r;
  int n = 0;
  Status status = kOK;
  bool twoD = a.kind == kT6;

  if (a.kind != kT6 && !a.noEOL) {
    int eol = ReadEOL(r, a.byteAlign ? kAnyFill : 0);
    if (eol == 1 && a.kind == kT42D) {
      int tag = ReadBit(r);
      eol = tag < 0 ? -1 : 1;
      twoD = tag == 0;
    }
    if (eol != 1) {
      if (eol == 0) ErrorLog("%s: unable to read EOL code\n", name);
      return 0;
    }
  } else if (a.kind == kT42D) {
    twoD = a.twoDimensional;
  }

  if (twoD) {
    status = mmrdecode(r, s->reference, s->referenceCount, s->current, n, a.width, s->changeWords);
  } else {
    status = mhdecode(r, s->current, n, a.width, s->changeWords);
  }
  // The change bitmap of the line is written out (and so cleared) below;
  // every other way out clears it.
  struct ClearOnExit {
    uint64_t* words;
    int width;
    ~ClearOnExit() {
      if (words != nullptr) ClearChanges(words, width);
    }
  } clearOnExit{s->changeWords, a.width};
  bool writeFailed = status == kBeyondWidth;
  if (status != kOK) {
    if (writeFailed) ErrorLog("%s: warning: unable to write output\n", name);
    if (a.debug && a.kind == kT6) LogFailure(a, entry, r, writeFailed);
    return 0;
  }
  SetSentinels(s->current, n, a.width);

  if (!a.lastLine) {
    // Byte-aligned T.4 lines with EOLs put their fill before the next EOL,
    // so that the EOL ends on a byte boundary (it may begin in the byte the
    // line ended in); that EOL reader takes the fill. Lines without EOLs
    // begin on the next byte.
    if (a.byteAlign && (a.kind == kT6 || a.noEOL)) r.Align();
  } else {
    if (!a.noEnd) {
      if (a.kind == kT6) {
        if (ReadEOL(r, 7) != 1 || ReadEOL(r, 0) != 1) return 0;
      } else {
        for (int i = 0; i < 6; ++i) {
          if (ReadEOL(r, a.byteAlign ? kAnyFill : 0) != 1) return 0;
          if (a.kind == kT42D && ReadBit(r) < 0) return 0;
        }
      }
    }
  }

  if (!a.noOutput) {
    WriteChanges(a.dst, a.width, a.invert, s->changeWords);
    clearOnExit.words = nullptr;
  }

  if (a.lastLine) {
    int64_t consumed = r.Consumed();
    *a.bytePos = static_cast<int>(consumed > 0 ? (consumed - 1) >> 3 : 0);
    if (clearOnExit.words != nullptr) {  // before the state (and its bitmap) goes
      ClearChanges(clearOnExit.words, a.width);
      clearOnExit.words = nullptr;
    }
    CCITTFree(s);
    *a.state = nullptr;
  } else {
    if (s->reference) {
      std::swap(s->reference, s->current);
      s->referenceCount = n;
    }
    s->currentCount = 0;
    s->bitBuffer = r.acc;
    s->bits = r.bits;
    *a.bytePos = static_cast<int>(r.pos);
  }
  if (a.debug && a.kind == kT6) DebugLog("T6DecodeLine: decoded bytecount %5d\n", *a.bytePos);
  return 1;
}

}  // namespace

namespace {

// The last state a thread freed, kept for its next block: the lists of a
// plate line are large enough (two of 80 KB at 2400 dpi A4) that freeing
// and allocating them per strip makes the heap give memory back to the
// system and take it again, page by page. Freed with the thread.
struct KeptState {
  CCITTState* state = nullptr;
  size_t capacity = 0;  // entries of each list
  ~KeptState() { Release(); }
  void Release() {
    if (state != nullptr) {
      delete[] state->reference;
      delete[] state->current;
      delete[] state->changeWords;
      delete state;
      state = nullptr;
    }
  }
};
thread_local KeptState t_Kept;

// Lists of at most this many entries are kept.
constexpr size_t kKeptEntries = size_t(1) << 20;

}  // namespace

CCITTState* CCITTInit(int width, bool withReference) {
  if (width < 1 || width > kCCITTMaxWidth) {
    ErrorLog("CCITTInit: invalid width %d\n", width);
    return nullptr;
  }
  GetTables();
  const size_t need = static_cast<size_t>(ListCapacity(width));
  if (t_Kept.state != nullptr && t_Kept.capacity >= need &&
      (!withReference || t_Kept.state->reference != nullptr)) {
    CCITTState* s = t_Kept.state;
    t_Kept.state = nullptr;
    int* reference = withReference ? s->reference : nullptr;
    if (!withReference) delete[] s->reference;
    int* current = s->current;
    uint64_t* changeWords = s->changeWords;
    *s = CCITTState{};
    s->width = width;
    s->reference = reference;
    s->current = current;
    s->changeWords = changeWords;
    std::memset(changeWords, 0, size_t(ChangeWordCount(ListCapacity(width))) * sizeof(uint64_t));
    SetSentinels(s->current, 0, width);
    if (s->reference) SetSentinels(s->reference, 0, width);  // all white
    return s;
  }
  auto* s = new (std::nothrow) CCITTState;
  if (!s) {
    ErrorLog("CCITTInit: allocation error #0\n");
    return nullptr;
  }
  s->width = width;
  size_t entries = static_cast<size_t>(ListCapacity(width));
  s->current = new (std::nothrow) int[entries];
  if (withReference) s->reference = new (std::nothrow) int[entries];
  s->changeWords = new (std::nothrow) uint64_t[size_t(ChangeWordCount(int64_t(entries)))]();
  if (!s->current || (withReference && !s->reference) || !s->changeWords) {
    ErrorLog("CCITTInit: allocation error #1\n");
    CCITTFree(s);
    return nullptr;
  }
  SetSentinels(s->current, 0, width);
  if (s->reference) SetSentinels(s->reference, 0, width);  // all white
  return s;
}

void CCITTFree(CCITTState* state) {
  if (!state) return;
  const size_t capacity = static_cast<size_t>(ListCapacity(state->width));
  if (state->width >= 1 && state->current != nullptr && state->changeWords != nullptr &&
      capacity <= kKeptEntries && (t_Kept.state == nullptr || t_Kept.capacity <= capacity)) {
    t_Kept.Release();
    t_Kept.state = state;
    t_Kept.capacity = capacity;
    return;
  }
  delete[] state->reference;
  delete[] state->current;
  delete[] state->changeWords;
  delete state;
}

bool CCITTWriteLine(uint8_t* dst, int width, const int* changingElements, bool invert,
                    bool noOutput) {
  if (width < 1 || !changingElements) return false;
  // Validate first, so that a refused list writes nothing.
  int previous = 0;
  int count = 0;
  for (const int* p = changingElements; *p != -1; ++p, ++count) {
    if (*p < previous || *p > width) return false;
    previous = *p;
  }
  if (noOutput) return true;
  if (!dst) return false;
  int bytes = (width + 7) >> 3;
  std::memset(dst, 0, bytes);
  for (int i = 0; i < count; i += 2) {
    int start = changingElements[i];
    int end = i + 1 < count ? changingElements[i + 1] : width;
    if (end > start) SetBits(dst, start, end);
  }
  if (invert) {
    for (int i = 0; i < bytes; ++i) dst[i] = static_cast<uint8_t>(~dst[i]);
    if (width & 7) dst[bytes - 1] &= static_cast<uint8_t>(0xFF00 >> (width & 7));
  }
  return true;
}

int T6DecodeLine(CCITTState** state, uint8_t* dst, int width, const uint8_t* src, int* bytePos,
                 int byteLimit, bool firstLine, bool lastLine, bool byteAlign, bool noEOFB,
                 bool invert, bool debug, bool noOutput) {
  return DecodeLine(LineArgs{kT6, state, dst, width, src, bytePos, byteLimit, firstLine, lastLine,
                             byteAlign, noEOFB, true, true, invert, debug, noOutput});
}

int T41DDecodeLine(CCITTState** state, uint8_t* dst, int width, const uint8_t* src, int* bytePos,
                   int byteLimit, bool firstLine, bool lastLine, bool byteAlign, bool noEOL,
                   bool noRTC, bool invert, bool noOutput) {
  return DecodeLine(LineArgs{kT41D, state, dst, width, src, bytePos, byteLimit, firstLine, lastLine,
                             byteAlign, noRTC, noEOL, false, invert, false, noOutput});
}

int T42DDecodeLine(CCITTState** state, uint8_t* dst, int width, const uint8_t* src, int* bytePos,
                   int byteLimit, bool firstLine, bool lastLine, bool byteAlign, bool noEOL,
                   bool noRTC, bool twoDimensional, bool invert, bool noOutput) {
  return DecodeLine(LineArgs{kT42D, state, dst, width, src, bytePos, byteLimit, firstLine, lastLine,
                             byteAlign, noRTC, noEOL, twoDimensional, invert, false, noOutput});
}

int T6DecodeLines(CCITTState** state, CCITTLineAt lineAt, void* context, int width,
                  const uint8_t* src, int* bytePos, int byteLimit, int count, int storedLines,
                  bool byteAlign, bool noEOFB, bool invert) {
  for (int k = 0; k < count; ++k) {
    uint8_t* dst = lineAt(context, k);
    const bool first = k == 0, last = k == storedLines - 1;
    CCITTState* s = *state;
    if (first || last || dst == nullptr || s == nullptr || s->width != width ||
        s->reference == nullptr) {
      // The first and last lines of a block, and anything unusual, take the
      // line decoder itself (with its checks and reports).
      if (!T6DecodeLine(state, dst, width, src, bytePos, byteLimit, first, last, byteAlign, noEOFB,
                        invert, false, false)) {
        return k;
      }
      continue;
    }
    // A line inside the block: the arguments were checked with the first
    // line, and the state is this block's.
    Reader r{src, *bytePos, byteLimit, s->bitBuffer, s->bits};
    int n = 0;
    const Status status =
        mmrdecode(r, s->reference, s->referenceCount, s->current, n, width, s->changeWords);
    if (status != kOK) {
      ClearChanges(s->changeWords, width);
      if (status == kBeyondWidth) ErrorLog("T6DecodeLine: warning: unable to write output\n");
      return k;
    }
    SetSentinels(s->current, n, width);
    if (byteAlign) r.Align();
    WriteChanges(dst, width, invert, s->changeWords);
    std::swap(s->reference, s->current);
    s->referenceCount = n;
    s->currentCount = 0;
    s->bitBuffer = r.acc;
    s->bits = r.bits;
    *bytePos = static_cast<int>(r.pos);
  }
  return count;
}
