// Locale-free number texts.
#include "metadata/xmp_numbers.h"

#include <locale.h>
#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>

namespace merinth {
namespace {

// The "C" locale object for strtod_l; made once, never freed (the library's
// lifetime is the process's).
locale_t CLocale() {
  static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return c;
}

}  // namespace

std::string FormatXmpFloat(double value) {
  if (std::isnan(value)) return "0.";
  const bool negative = std::signbit(value);
  const std::string sign = negative ? "-" : "";
  if (std::isinf(value)) return sign + "9999999999";
  if (value == 0.0) return "0.";

  // "d.ddddddddde+XX": the 10 rounded significant digits and the exponent.
  char buf[64];
  auto res =
      std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific, 9);
  std::string sci(buf, res.ptr);
  std::string digits;
  size_t e = sci.find('e');
  for (size_t i = 0; i < e; ++i) {
    if (sci[i] != '.') digits += sci[i];
  }
  int exponent = std::atoi(sci.c_str() + e + 1);
  int p = exponent + 1;  // position of the point relative to the first digit

  if (p < -10) return "0.";
  if (p > 10) return sign + "9999999999";
  std::string text;
  if (p <= 0) {
    text = "." + std::string(static_cast<size_t>(-p), '0') + digits;
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (text == ".") return "0.";
  } else {
    std::string rest = digits.substr(static_cast<size_t>(p));
    while (!rest.empty() && rest.back() == '0') rest.pop_back();
    text = digits.substr(0, static_cast<size_t>(p)) + "." + rest;
  }
  return sign + text;
}

bool ParseXmpFloat(const std::string& text, double& value) {
  if (text.empty()) return false;
  const char* start = text.c_str();
  char* end = nullptr;
  errno = 0;
  double v = strtod_l(start, &end, CLocale());
  if (errno != 0 || end == start || *end != '\0' || end != start + text.size()) return false;
  value = v;
  return true;
}

double AtofC(const char* text) {
  int saved = errno;
  double v = strtod_l(text, nullptr, CLocale());
  errno = saved;
  return v;
}

void AppendFixed6(std::string& out, double value) {
  char buf[512];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 6);
  if (res.ec == std::errc()) {
    out.append(buf, res.ptr);
  } else {
    out += "0.000000";  // cannot happen: 512 bytes hold any double in fixed form
  }
  out += ' ';
}

}  // namespace merinth
