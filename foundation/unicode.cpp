// UTF-8 / UTF-16 / Windows-1252 codec.
#include "foundation/unicode.h"

#include "platform/text_codec.h"

namespace {

using platform::Cp1252Gaps;

// Foundation reads the five bytes Windows-1252 leaves undefined as the C1
// control of the same value, as Windows' own table does.
constexpr Cp1252Gaps kGaps = Cp1252Gaps::kC1Control;

// Only these two single-byte pages are mapped by table; every other number, CP_ACP and CP_OEMCP
// included, is decoded and encoded as UTF-8.
bool IsUtf8Page(unsigned codePage) { return codePage != CP_WINDOWS_1252 && codePage != CP_LATIN1; }

}  // namespace

size_t WideLength(const char16_t* text) {
  if (text == nullptr) return 0;
  size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

size_t DecodeNarrow(unsigned codePage, const char* src, size_t srcLen, char16_t* dest,
                    size_t capacity, bool* complete) {
  const auto* s = reinterpret_cast<const unsigned char*>(src);
  size_t i = 0, out = 0;
  bool utf8 = IsUtf8Page(codePage);
  while (i < srcLen) {
    char32_t cp;
    // used stays 1 on single-byte pages; for UTF-8 it becomes the number of bytes DecodeNarrowChar
    // took for this character.
    size_t used = 1;
    if (utf8) {
      used = platform::DecodeNarrowChar(s + i, srcLen - i, kGaps, &cp);
    } else {
      cp = codePage == CP_LATIN1 ? s[i] : platform::Cp1252ToUnicode(s[i], kGaps);
    }
    char16_t units16[2];
    size_t units = platform::EncodeUtf16(cp, units16);
    // A character whose units do not fit ends the loop whole, so a surrogate pair is never split
    // and *complete becomes false; with a null dest the capacity still limits the count.
    if (out + units > capacity) break;
    if (dest != nullptr)
      for (size_t k = 0; k < units; ++k) dest[out + k] = units16[k];
    out += units;
    i += used;
  }
  if (complete != nullptr) *complete = i >= srcLen;
  return out;
}

size_t EncodeNarrow(unsigned codePage, const char16_t* src, size_t srcLen, char* dest,
                    size_t capacity, bool* complete) {
  size_t i = 0, out = 0;
  bool utf8 = IsUtf8Page(codePage);
  while (i < srcLen) {
    char32_t c;
    size_t used = platform::DecodeUtf16Char(src + i, srcLen - i, &c);
    char bytes[4];
    size_t n;
    if (!utf8) {
      // Latin-1 keeps code points up to 0xFF as their own byte; anything above that, or any
      // character UnicodeToCp1252 returns a negative value for, becomes '?'.
      int b = codePage == CP_LATIN1 ? (c <= 0xFF ? static_cast<int>(c) : -1)
                                    : platform::UnicodeToCp1252(c, kGaps);
      bytes[0] = static_cast<char>(b < 0 ? '?' : b);
      n = 1;
    } else {
      n = platform::EncodeUtf8(c, bytes);
    }
    if (out + n > capacity) break;
    if (dest != nullptr)
      for (size_t k = 0; k < n; ++k) dest[out + k] = bytes[k];
    out += n;
    i += used;
  }
  if (complete != nullptr) *complete = i >= srcLen;
  return out;
}

size_t Utf8CutPoint(const char* s, size_t len, size_t max) {
  if (max >= len) return len;
  const auto* u = reinterpret_cast<const unsigned char*>(s);
  // Look back (at most 3 bytes) for the start of a valid sequence that
  // crosses the cut.
  for (size_t back = 1; back <= 3 && back <= max; ++back) {
    size_t start = max - back;
    // Continuation bytes are stepped over; the first other byte is the only candidate lead. For
    // example, with 61 C3 A9 and max 2, start 1 holds C3, its two-byte sequence ends at 3 > 2, so
    // the cut moves to 1.
    if ((u[start] & 0xC0) == 0x80) continue;
    char32_t cp;
    size_t n = platform::Utf8Sequence(u + start, len - start, &cp);
    // Only a sequence measured longer than one byte that reaches past max moves the cut; in every
    // other case max stands.
    if (n > 1 && start + n > max) return start;
    break;
  }
  return max;
}

size_t Utf16CutPoint(const char16_t* s, size_t len, size_t max) {
  if (max >= len) return len;
  // A high surrogate just before the cut with its low surrogate at the cut moves the cut back one
  // unit, keeping the pair together.
  if (max > 0 && s[max - 1] >= 0xD800 && s[max - 1] <= 0xDBFF && s[max] >= 0xDC00 &&
      s[max] <= 0xDFFF)
    return max - 1;
  return max;
}

std::u16string AnsiToWide(std::string_view text) {
  // Each byte yields at most one UTF-16 unit (a four-byte UTF-8 sequence gives a pair), so
  // text.size() units are enough.
  std::u16string out(text.size(), u'\0');
  size_t n = DecodeNarrow(CP_ACP, text.data(), text.size(), out.data(), out.size(), nullptr);
  out.resize(n);
  return out;
}

std::string WideToUtf8(std::u16string_view text) {
  // Three bytes per UTF-16 unit cover every case: a pair of two units needs four bytes, and a lone
  // unit needs at most three.
  std::string out(text.size() * 3, '\0');
  size_t n = EncodeNarrow(CP_UTF8, text.data(), text.size(), out.data(), out.size(), nullptr);
  out.resize(n);
  return out;
}

std::string WideToAnsi(std::u16string_view text) {
  // CP_ACP encodes as UTF-8, so the same three-bytes-per-unit bound holds.
  std::string out(text.size() * 3, '\0');
  size_t n = EncodeNarrow(CP_ACP, text.data(), text.size(), out.data(), out.size(), nullptr);
  out.resize(n);
  return out;
}
