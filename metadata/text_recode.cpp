// Text recoding for the flat snapshot.
#include "metadata/text_recode.h"

#include <locale.h>

#include <cerrno>
#include <ctime>

#include "platform/ascii.h"
#include "platform/text_codec.h"

namespace merinth {
namespace {

using platform::HexDigitValue;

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
    if (text[i] == '%' && i + 2 < text.size() && HexDigitValue(text[i + 1]) >= 0 &&
        HexDigitValue(text[i + 2]) >= 0) {
      char byte = static_cast<char>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2]));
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
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t i = 0; i < text.size();) {
    // A byte Windows-1252 leaves undefined has no character here: '?'.
    char32_t cp;
    i +=
        platform::DecodeNarrowChar(s + i, text.size() - i, platform::Cp1252Gaps::kNoCharacter, &cp);
    if (cp == platform::kNoCharacter) {
      out += '?';
    } else {
      char bytes[4];
      out.append(bytes, platform::EncodeUtf8(cp, bytes));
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
      !ReadInt(text, i, fields.tm_min)) {
    return;
  }
  // XMP dates may leave out the seconds ("2026-12-14T08:36"), as the
  // toolkit writes them when they are 0.
  if (Expect(text, i, ':') && !ReadInt(text, i, fields.tm_sec)) return;
  // A fraction of a second is ignored; a zone offset is applied.
  if (Expect(text, i, '.')) {
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  }
  long offset = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    const int sign = text[i] == '-' ? -1 : 1;
    size_t j = i + 1;
    // "+hh:mm", "+hhmm" (ISO 8601's basic form, as some writers store it)
    // and "+hh"; anything else after the sign counts as no offset.
    auto twoDigits = [&](size_t k, int& out) {
      if (k + 2 > text.size() || text[k] < '0' || text[k] > '9' || text[k + 1] < '0' ||
          text[k + 1] > '9') {
        return false;
      }
      out = (text[k] - '0') * 10 + (text[k + 1] - '0');
      return true;
    };
    int hh = 0, mm = 0;
    if (twoDigits(j, hh)) {
      size_t k = j + 2;
      if (k < text.size() && text[k] == ':') ++k;
      if (!twoDigits(k, mm)) mm = 0;
      if (hh <= 23 && mm <= 59) offset = sign * (hh * 3600L + mm * 60L);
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
