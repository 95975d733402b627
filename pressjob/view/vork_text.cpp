/*
 * Converts between narrow text and UTF-16 one code point at a time through the platform codec,
 * writing a terminated result into a caller's buffer; bytes Windows-1252 leaves undefined decode
 * as C1 controls.
 */
#include "pressjob/view/vork_text.h"

#include <cstring>
#include <string>

#include "platform/text_codec.h"

namespace vorkview {

// A byte Windows-1252 leaves undefined keeps its Latin-1 value (the C1
// control of the same number).
void Utf8ToWide(const char* text, size_t length, char16_t* out, size_t capacity) {
  if (!out || capacity == 0) return;
  size_t o = 0;
  // A null text is read as empty, so the output is just the terminator.
  const auto* p = reinterpret_cast<const unsigned char*>(text ? text : "");
  if (!text) length = 0;
  size_t i = 0;
  while (i < length) {
    char32_t cp;
    const size_t used =
        platform::DecodeNarrowChar(p + i, length - i, platform::Cp1252Gaps::kC1Control, &cp);
    char16_t units[2];
    const size_t n = platform::EncodeUtf16(cp, units);
    // The +1 keeps room for the terminator, and a surrogate pair is written whole or not at all,
    // so the cut never splits a character.
    if (o + n + 1 > capacity) break;
    for (size_t k = 0; k < n; ++k) out[o++] = units[k];
    i += used;
  }
  out[o] = 0;
}

bool WideToUtf8(const char16_t* text, char* out, size_t size) {
  if (!out || size == 0) return false;
  out[0] = 0;
  if (!text) return false;
  const size_t length = std::char_traits<char16_t>::length(text);
  size_t o = 0;
  for (size_t i = 0; i < length;) {
    char32_t cp;
    i += platform::DecodeUtf16Char(text + i, length - i, &cp);
    char bytes[4];
    const size_t n = platform::EncodeUtf8(cp, bytes);
    // Unlike Utf8ToWide, overflow discards everything written so far instead of truncating.
    if (o + n + 1 > size) {
      out[0] = 0;
      return false;
    }
    memcpy(out + o, bytes, n);
    o += n;
  }
  out[o] = 0;
  return true;
}

}  // namespace vorkview
