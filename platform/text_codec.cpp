// UTF-8 / UTF-16 / Windows-1252 character codec.
#include "platform/text_codec.h"

namespace platform {
namespace {

// Windows-1252 bytes 0x80 to 0x9F; 0 for the five the code page leaves
// undefined.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

}  // namespace

// Bytes below 0x80 and from 0xA0 up are their own character. Only 0x80 to 0x9F go through the
// table, where an entry of 0 marks a gap that becomes either the same-valued C1 control or
// kNoCharacter.
char32_t Cp1252ToUnicode(unsigned char b, Cp1252Gaps gaps) {
  if (b < 0x80 || b >= 0xA0) return b;
  char16_t c = kCp1252High[b - 0x80];
  if (c != 0) return c;
  return gaps == Cp1252Gaps::kC1Control ? char32_t{b} : kNoCharacter;
}

int UnicodeToCp1252(char32_t c, Cp1252Gaps gaps) {
  // The identity ranges of Cp1252ToUnicode map straight back; any other value is looked for among
  // the 32 table entries.
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<int>(c);
  for (int i = 0; i < 32; ++i) {
    if (kCp1252High[i] == 0) {
      // A gap maps back only under kC1Control and only from its own value, so with kNoCharacter
      // 0x81 gives -1.
      if (gaps == Cp1252Gaps::kC1Control && c == static_cast<char32_t>(0x80 + i)) return 0x80 + i;
    } else if (kCp1252High[i] == c) {
      return 0x80 + i;
    }
  }
  return -1;
}

size_t Utf8Sequence(const unsigned char* s, size_t avail, char32_t* cp) {
  const unsigned char b = s[0];
  if (b < 0x80) {
    *cp = b;
    return 1;
  }
  size_t n;
  char32_t c;
  char32_t min;
  // Leads 0xC0, 0xC1 and 0xF5 up could only start overlong or too-large values, so they are
  // refused before any continuation is read.
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2, c = b & 0x1F, min = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3, c = b & 0x0F, min = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4, c = b & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut short by avail is refused instead of being read past the available bytes.
  if (avail < n) return 0;
  for (size_t i = 1; i < n; ++i) {
    if ((s[i] & 0xC0) != 0x80) return 0;
    // Six payload bits per continuation byte; for E2 82 AC the value goes 0x2, 0x82, 0x20AC.
    c = (c << 6) | (s[i] & 0x3F);
  }
  // min refuses overlong forms: E0 80 AF builds 0x2F, below 0x800. F4 90 80 80 builds 0x110000 and
  // is refused as too large.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  *cp = c;
  return n;
}

size_t DecodeNarrowChar(const unsigned char* s, size_t avail, Cp1252Gaps gaps, char32_t* cp) {
  size_t used = Utf8Sequence(s, avail, cp);
  if (used != 0) return used;
  *cp = Cp1252ToUnicode(s[0], gaps);
  return 1;
}

size_t DecodeUtf16Char(const char16_t* s, size_t avail, char32_t* cp) {
  const char32_t c = s[0];
  // A high surrogate joins only a low one within avail; D83D DE00 gives 0x10000 + (0x3D << 10) +
  // 0x200 = 0x1F600.
  if (c >= 0xD800 && c <= 0xDBFF && avail >= 2 && s[1] >= 0xDC00 && s[1] <= 0xDFFF) {
    *cp = 0x10000 + ((c - 0xD800) << 10) + (s[1] - 0xDC00);
    return 2;
  }
  *cp = (c >= 0xD800 && c <= 0xDFFF) ? 0xFFFD : c;
  return 1;
}

size_t EncodeUtf8(char32_t cp, char* out) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    // For 0x7FF this writes 0xC0|0x1F = 0xDF, then 0x80|0x3F = 0xBF.
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  // With cp at most 0x10FFFF, cp >> 18 is at most 4, so the lead byte is at most 0xF4.
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

size_t EncodeUtf16(char32_t cp, char16_t* out) {
  if (cp < 0x10000) {
    out[0] = static_cast<char16_t>(cp);
    return 1;
  }
  const char32_t v = cp - 0x10000;
  // For 0x1F600, v is 0xF600, giving 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
  out[0] = static_cast<char16_t>(0xD800 + (v >> 10));
  out[1] = static_cast<char16_t>(0xDC00 + (v & 0x3FF));
  return 2;
}

}  // namespace platform
