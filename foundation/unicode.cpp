// UTF-8 / UTF-16 / Windows-1252 codec.
#include "foundation/unicode.h"

#include <cstdint>

namespace {

// Windows-1252 bytes 0x80 to 0x9F; the five unassigned ones map to the C1
// control of the same value, as Windows' own table does.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

char16_t Cp1252ToUnit(unsigned char b) {
  return (b >= 0x80 && b < 0xA0) ? kCp1252High[b - 0x80] : static_cast<char16_t>(b);
}

int UnitToCp1252(char32_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<int>(c);
  for (int i = 0; i < 32; ++i)
    if (kCp1252High[i] == c) return 0x80 + i;
  return -1;
}

bool IsUtf8Page(unsigned codePage) { return codePage != CP_WINDOWS_1252 && codePage != CP_LATIN1; }

// Length of the valid UTF-8 sequence at s (1 to 4), or 0 when the bytes there
// do not form one (then the first byte is read as Windows-1252).
int ValidSequence(const unsigned char* s, size_t avail, char32_t* cp) {
  unsigned char b = s[0];
  if (b < 0x80) {
    *cp = b;
    return 1;
  }
  int n;
  char32_t c;
  char32_t min;
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2, c = b & 0x1F, min = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3, c = b & 0x0F, min = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4, c = b & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (avail < static_cast<size_t>(n)) return 0;
  for (int i = 1; i < n; ++i) {
    if ((s[i] & 0xC0) != 0x80) return 0;
    c = (c << 6) | (s[i] & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  *cp = c;
  return n;
}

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
    int used = 1;
    if (utf8) {
      used = ValidSequence(s + i, srcLen - i, &cp);
      if (used == 0) {
        cp = Cp1252ToUnit(s[i]);
        used = 1;
      }
    } else {
      cp = codePage == CP_LATIN1 ? s[i] : Cp1252ToUnit(s[i]);
    }
    size_t units = cp >= 0x10000 ? 2 : 1;
    if (out + units > capacity) break;
    if (dest != nullptr) {
      if (units == 2) {
        char32_t v = cp - 0x10000;
        dest[out] = static_cast<char16_t>(0xD800 + (v >> 10));
        dest[out + 1] = static_cast<char16_t>(0xDC00 + (v & 0x3FF));
      } else {
        dest[out] = static_cast<char16_t>(cp);
      }
    }
    out += units;
    i += static_cast<size_t>(used);
  }
  if (complete != nullptr) *complete = i >= srcLen;
  return out;
}

size_t EncodeNarrow(unsigned codePage, const char16_t* src, size_t srcLen, char* dest,
                    size_t capacity, bool* complete) {
  size_t i = 0, out = 0;
  bool utf8 = IsUtf8Page(codePage);
  while (i < srcLen) {
    char32_t c = src[i];
    size_t used = 1;
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < srcLen && src[i + 1] >= 0xDC00 &&
        src[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (src[i + 1] - 0xDC00);
      used = 2;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    unsigned char bytes[4];
    size_t n;
    if (!utf8) {
      int b = codePage == CP_LATIN1 ? (c <= 0xFF ? static_cast<int>(c) : -1) : UnitToCp1252(c);
      bytes[0] = static_cast<unsigned char>(b < 0 ? '?' : b);
      n = 1;
    } else if (c < 0x80) {
      bytes[0] = static_cast<unsigned char>(c);
      n = 1;
    } else if (c < 0x800) {
      bytes[0] = static_cast<unsigned char>(0xC0 | (c >> 6));
      bytes[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
      n = 2;
    } else if (c < 0x10000) {
      bytes[0] = static_cast<unsigned char>(0xE0 | (c >> 12));
      bytes[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
      bytes[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
      n = 3;
    } else {
      bytes[0] = static_cast<unsigned char>(0xF0 | (c >> 18));
      bytes[1] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
      bytes[2] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
      bytes[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
      n = 4;
    }
    if (out + n > capacity) break;
    if (dest != nullptr)
      for (size_t k = 0; k < n; ++k) dest[out + k] = static_cast<char>(bytes[k]);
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
    if ((u[start] & 0xC0) == 0x80) continue;
    char32_t cp;
    int n = ValidSequence(u + start, len - start, &cp);
    if (n > 1 && start + static_cast<size_t>(n) > max) return start;
    break;
  }
  return max;
}

size_t Utf16CutPoint(const char16_t* s, size_t len, size_t max) {
  if (max >= len) return len;
  if (max > 0 && s[max - 1] >= 0xD800 && s[max - 1] <= 0xDBFF && s[max] >= 0xDC00 &&
      s[max] <= 0xDFFF)
    return max - 1;
  return max;
}

std::u16string AnsiToWide(std::string_view text) {
  std::u16string out(text.size(), u'\0');
  size_t n = DecodeNarrow(CP_ACP, text.data(), text.size(), out.data(), out.size(), nullptr);
  out.resize(n);
  return out;
}

std::string WideToAnsi(std::u16string_view text) {
  std::string out(text.size() * 3, '\0');
  size_t n = EncodeNarrow(CP_ACP, text.data(), text.size(), out.data(), out.size(), nullptr);
  out.resize(n);
  return out;
}
