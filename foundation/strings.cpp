// Safe copies and code-page conversions into fixed buffers.
#include "foundation/strings.h"

#include <climits>
#include <cmath>
#include <cstring>

#include "foundation/errors.h"
#include "foundation/messages.h"
#include "foundation/unicode.h"
#include "platform/os_errors.h"

namespace {

// Only ASCII letters change, so the bytes of UTF-8 sequences pass unchanged.
char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Stops at max, so a destination without a terminator within its room is not read past it.
size_t BoundedWideLength(const char16_t* text, size_t max) {
  size_t n = 0;
  while (n < max && text[n] != 0) ++n;
  return n;
}

[[noreturn]] void RaiseTooLong(const char* text) { throw ERROR_RES(IDS_STRING_TOO_LONG, text); }

[[noreturn]] void RaiseTooLongW(const char16_t* text) {
  // The whole text names what is too long.
  RaiseTooLong(WideToAnsi(text != nullptr ? text : u"").c_str());
}

}  // namespace

bool SafeStrCopy(char* destination, const char* source, int size, bool raise) {
  if (source == nullptr) source = "";
  // A size of 0 or less raises even when raise is false, since not even the terminator fits.
  if (size <= 0) RaiseTooLong(source);
  size_t len = std::strlen(source);
  size_t room = static_cast<size_t>(size) - 1;
  if (len <= room) {
    std::memmove(destination, source, len + 1);
    return true;
  }
  // The cut falls on a character boundary within room bytes; the destination is terminated before
  // any raise, so it holds the cut text either way.
  size_t keep = Utf8CutPoint(source, len, room);
  std::memmove(destination, source, keep);
  destination[keep] = 0;
  if (raise) RaiseTooLong(source);
  return false;
}

bool SafeStrCopyW(char16_t* destination, const char16_t* source, int sizeBytes, bool raise) {
  if (source == nullptr) source = u"";
  if (sizeBytes < 2) RaiseTooLongW(source);
  size_t len = WideLength(source);
  // Room is counted in characters: 10 bytes hold 4 plus the terminator, and an odd byte count
  // rounds down.
  size_t room = static_cast<size_t>(sizeBytes) / 2 - 1;
  if (len <= room) {
    std::memmove(destination, source, (len + 1) * sizeof(char16_t));
    return true;
  }
  size_t keep = Utf16CutPoint(source, len, room);
  std::memmove(destination, source, keep * sizeof(char16_t));
  destination[keep] = 0;
  if (raise) RaiseTooLongW(source);
  return false;
}

bool SafeStrCat(char* destination, const char* source, int size, bool raise) {
  if (source == nullptr) source = "";
  if (size <= 0) RaiseTooLong(source);
  size_t room = static_cast<size_t>(size) - 1;
  // Bounded by room, so a destination without a terminator counts as full and room - dlen cannot
  // go below 0.
  size_t dlen = strnlen(destination, room);
  size_t slen = std::strlen(source);
  // Size 8 holds 7 bytes: "abc" plus "defg" fits, while "abc" plus "defgh" keeps at most 4 source
  // bytes, cut on a character boundary, and answers false.
  bool fits = dlen + slen < static_cast<size_t>(size);
  size_t keep = fits ? slen : Utf8CutPoint(source, slen, room - dlen);
  std::memmove(destination + dlen, source, keep);
  destination[dlen + keep] = 0;
  if (!fits && raise) RaiseTooLong(source);
  return fits;
}

bool SafeStrCatW(char16_t* destination, const char16_t* source, int sizeBytes, bool raise) {
  if (source == nullptr) source = u"";
  if (sizeBytes < 2) RaiseTooLongW(source);
  size_t room = static_cast<size_t>(sizeBytes) / 2 - 1;
  size_t dlen = BoundedWideLength(destination, room);
  size_t slen = WideLength(source);
  bool fits = dlen + slen <= room;
  size_t keep = fits ? slen : Utf16CutPoint(source, slen, room - dlen);
  std::memmove(destination + dlen, source, keep * sizeof(char16_t));
  destination[dlen + keep] = 0;
  if (!fits && raise) RaiseTooLongW(source);
  return fits;
}

bool CodePageToWide(char16_t* destination, const char* source, int sizeBytes, unsigned codePage,
                    bool raise) {
  if (source == nullptr) source = "";
  bool complete = false;
  // Below 2 bytes nothing is written and complete stays false, so the call fails.
  if (sizeBytes >= 2) {
    size_t n = DecodeNarrow(codePage, source, std::strlen(source), destination,
                            static_cast<size_t>(sizeBytes) / 2 - 1, &complete);
    destination[n] = 0;
  }
  // A conversion that did not fit sets the platform last error even without raise; the destination
  // keeps what fit, terminated.
  if (complete) return true;
  platform::SetLastError(platform::kErrorInsufficientBuffer);
  if (raise) throw ERROR_OS(platform::kErrorInsufficientBuffer, "");
  return false;
}

bool WideToCodePage(char* destination, const char16_t* source, int sizeBytes, unsigned codePage,
                    bool raise) {
  if (source == nullptr) source = u"";
  bool complete = false;
  if (sizeBytes >= 1) {
    size_t n = EncodeNarrow(codePage, source, WideLength(source), destination,
                            static_cast<size_t>(sizeBytes) - 1, &complete);
    destination[n] = 0;
  }
  if (complete) return true;
  platform::SetLastError(platform::kErrorInsufficientBuffer);
  if (raise) throw ERROR_OS(platform::kErrorInsufficientBuffer, "");
  return false;
}

bool SafeStrCatFromWide(char* destination, const char16_t* source, int size, unsigned codePage,
                        bool raise) {
  size_t dlen = size > 0 ? strnlen(destination, static_cast<size_t>(size)) : 0;
  // There is no room when the existing text fills all but the terminator: size 8 with 7 bytes
  // present fails without converting.
  if (size <= 0 || dlen + 1 >= static_cast<size_t>(size)) {
    if (raise) RaiseTooLong(size > 0 ? destination : "");
    return false;
  }
  // The conversion writes from the terminator on, with the bytes left after the existing text as
  // its size.
  return WideToCodePage(destination + dlen, source, size - static_cast<int>(dlen), codePage, raise);
}

char* AnsiToUtf8(const char* source, char* destination, int size) {
  // The source passes through 257 UTF-16 units, so at most 256 are converted; longer text is cut
  // without raising, since both calls pass false.
  char16_t wide[257];
  CodePageToWide(wide, source, sizeof wide, CP_ACP, false);
  if (size > 0) WideToCodePage(destination, wide, size, CP_UTF8, false);
  return destination;
}

void StrUpper(char* text) {
  for (; text != nullptr && *text != 0; ++text) *text = AsciiUpper(*text);
}

void StrLower(char* text) {
  for (; text != nullptr && *text != 0; ++text) *text = AsciiLower(*text);
}

void StrStripChar(char* text, char c, int where) {
  if (text == nullptr) return;
  size_t len = std::strlen(text);
  // Bit 2 strips trailing copies of c and bit 1 leading ones; trailing goes first so len is the
  // stripped length: "xxabxx" with 'x' and 3 gives "ab".
  if (where & 2)
    while (len > 0 && text[len - 1] == c) text[--len] = 0;
  if (where & 1) {
    size_t start = 0;
    while (start < len && text[start] == c) ++start;
    if (start > 0) std::memmove(text, text + start, len - start + 1);
  }
}

int MatchPrefixNoCase(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return 0;
  // Counts the leading characters of a that equal those of b ignoring ASCII case; b's terminator
  // stops the count because no character of a matches 0: "abc" and "ABd" give 2.
  int n = 0;
  while (a[n] != 0 && AsciiUpper(a[n]) == AsciiUpper(b[n])) ++n;
  return n;
}

int RoundToInt(double x) {
  // Halves round up: 2.5 gives 3 and -2.5 gives -2.
  double r = std::floor(x + 0.5);
  // NaN fails both range comparisons, so it is answered here; infinities and out-of-range values
  // clamp to INT_MIN or INT_MAX.
  if (std::isnan(r)) return 0;
  if (r <= static_cast<double>(INT_MIN)) return INT_MIN;
  if (r >= static_cast<double>(INT_MAX)) return INT_MAX;
  return static_cast<int>(r);
}
