// Text recoding for the flat snapshot.
#include "metadata/text_recode.h"

#include <locale.h>

#include <cerrno>
#include <cstdint>
#include <ctime>

namespace merinth {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Windows-1252 bytes 0x80 to 0x9F; 0 where the code page has no character.
constexpr uint16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Length of the valid UTF-8 sequence at text[i], 0 when there is none.
size_t Utf8Sequence(const std::string& text, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char c = byte(i);
  if (c < 0x80) return 1;
  size_t n;
  uint32_t cp;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (i + n > text.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  if ((n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF ||
      (cp >= 0xD800 && cp <= 0xDFFF)) {
    return 0;
  }
  return n;
}

// The locale whose date and time formats the environment asks for; "C" when
// it names none that is installed. Made once, never freed.
locale_t TimeLocale() {
  static locale_t loc = [] {
    locale_t l = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(nullptr));
    if (!l) l = newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(nullptr));
    return l;
  }();
  return loc;
}

// Reads an optionally signed decimal of at most 9 digits at text[i].
bool ReadInt(const std::string& text, size_t& i, int& value) {
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  size_t start = i;
  long v = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 9) {
    v = v * 10 + (text[i++] - '0');
  }
  if (i == start || (i < text.size() && text[i] >= '0' && text[i] <= '9')) return false;
  value = static_cast<int>(negative ? -v : v);
  return true;
}

bool Expect(const std::string& text, size_t& i, char c) {
  if (i < text.size() && text[i] == c) {
    ++i;
    return true;
  }
  return false;
}

}  // namespace

void PercentDecode(std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
        HexValue(text[i + 2]) >= 0) {
      char byte = static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      if (byte == '\0') break;
      out += byte;
      i += 2;
    } else {
      out += text[i];
    }
  }
  text = std::move(out);
}

void ToNarrowCodePage(std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    size_t n = Utf8Sequence(text, i);
    if (n > 0) {
      out.append(text, i, n);
      i += n;
      continue;
    }
    unsigned char c = static_cast<unsigned char>(text[i++]);
    uint32_t cp = c >= 0xA0 ? c : kCp1252High[c - 0x80];
    if (cp == 0) {
      out += '?';
    } else {
      AppendUtf8(out, cp);
    }
  }
  text = std::move(out);
}

void ToLocalDateText(std::string& text) {
  tm fields{};
  size_t i = 0;
  if (!ReadInt(text, i, fields.tm_year) || !Expect(text, i, '-') ||
      !ReadInt(text, i, fields.tm_mon) || !Expect(text, i, '-') ||
      !ReadInt(text, i, fields.tm_mday) || !Expect(text, i, 'T') ||
      !ReadInt(text, i, fields.tm_hour) || !Expect(text, i, ':') ||
      !ReadInt(text, i, fields.tm_min) || !Expect(text, i, ':') ||
      !ReadInt(text, i, fields.tm_sec)) {
    return;
  }
  // A fraction of a second is ignored; a zone offset is applied.
  if (Expect(text, i, '.')) {
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  }
  long offset = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    const int sign = text[i] == '-' ? -1 : 1;
    size_t j = i + 1;
    if (j + 5 <= text.size() && text[j + 2] == ':') {
      int hh = 0, mm = 0;
      bool digits = true;
      for (size_t k : {j, j + 1, j + 3, j + 4}) digits &= text[k] >= '0' && text[k] <= '9';
      if (digits) {
        hh = (text[j] - '0') * 10 + (text[j + 1] - '0');
        mm = (text[j + 3] - '0') * 10 + (text[j + 4] - '0');
        offset = sign * (hh * 3600L + mm * 60L);
      }
    }
  }
  fields.tm_year -= 1900;
  fields.tm_mon -= 1;
  fields.tm_isdst = 0;
  errno = 0;
  time_t utc = timegm(&fields);
  if (utc == static_cast<time_t>(-1) && errno == EOVERFLOW) return;
  utc -= offset;
  tm local{};
  if (!localtime_r(&utc, &local)) return;
  char buf[128];
  size_t n = strftime_l(buf, sizeof buf, "%x %X", &local, TimeLocale());
  if (n == 0) return;
  text.assign(buf, n);
}

}  // namespace merinth
