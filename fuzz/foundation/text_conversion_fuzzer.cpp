// UTF-8 / UTF-16 / Windows-1252 conversions and the safe copies on arbitrary
// bytes: results stay inside their buffers, are terminated, and UTF-8 that
// the library writes decodes back to the same UTF-16. Exceptions built from
// a text hold it whole, and the copy they keep for when memory is out is cut
// on a whole character (checked against a UTF-8 reading of this file's own).
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/errors.h"
#include "foundation/strings.h"
#include "foundation/unicode.h"
#include "foundation/wide_format.h"

namespace {

// The length of the character at text[at]: a well-formed UTF-8 sequence
// (shortest form, no surrogate, at most U+10FFFF), else the one byte.
size_t CharacterAt(const std::string& text, size_t at) {
  const unsigned char b = static_cast<unsigned char>(text[at]);
  size_t n;
  char32_t least;
  if (b >= 0xC0 && b < 0xE0) {
    n = 2, least = 0x80;
  } else if (b >= 0xE0 && b < 0xF0) {
    n = 3, least = 0x800;
  } else if (b >= 0xF0 && b < 0xF8) {
    n = 4, least = 0x10000;
  } else {
    return 1;
  }
  if (at + n > text.size()) return 1;
  char32_t code = b & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) {
    const unsigned char c = static_cast<unsigned char>(text[at + k]);
    if ((c & 0xC0) != 0x80) return 1;
    code = (code << 6) | (c & 0x3F);
  }
  if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 1;
  return n;
}

// UTF-16 units as UTF-8, an unpaired surrogate as U+FFFD.
std::string Utf8Of(const std::u16string& units) {
  std::string out;
  for (size_t i = 0; i < units.size(); ++i) {
    char32_t c = units[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += char(0xE0 | (c >> 12));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xF0 | (c >> 18));
      out += char(0x80 | ((c >> 12) & 0x3F));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// The longest prefix of text within `room` bytes that splits no character.
size_t WholeCharacterCut(const std::string& text, size_t room) {
  size_t at = 0;
  while (at < text.size()) {
    const size_t next = at + CharacterAt(text, at);
    if (next > room) break;
    at = next;
  }
  return at;
}

// The exception's message is the text whole, in every copy; the copy kept in
// the object is the text's longest prefix within 511 bytes that splits no
// character (the text itself when it is no longer), as the formatter that
// serves when memory is out makes it.
void CheckWholeText(const ERROR_STRING& error, const std::string& text) {
  if (std::strlen(error.what()) != text.size() || text.compare(error.what()) != 0) __builtin_trap();
  const ERROR_STRING copy = error;
  if (std::strcmp(copy.what(), error.what()) != 0) __builtin_trap();
  const char* fixed = error.FixedText();
  const size_t kept = std::strlen(fixed);
  if (kept != WholeCharacterCut(text, 511) || text.compare(0, kept, fixed) != 0) __builtin_trap();
  char stack[512];
  FormatNarrow(stack, sizeof stack, "%s", text.c_str());
  if (std::strcmp(stack, fixed) != 0) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 16384) return 0;
  int small = 1 + data[0] % 64;
  unsigned pages[] = {CP_ACP, CP_UTF8, CP_WINDOWS_1252, CP_LATIN1};
  unsigned page = pages[data[1] % 4];
  std::string narrow(reinterpret_cast<const char*>(data + 2), size - 2);
  narrow = narrow.c_str();  // up to the first zero byte

  // Narrow to UTF-16, whole and cut.
  std::vector<char16_t> wide(narrow.size() + 1);
  if (!CodePageToWide(wide.data(), narrow.c_str(), static_cast<int>(wide.size() * 2), page, false))
    __builtin_trap();
  std::vector<char16_t> cut(static_cast<size_t>(small));
  CodePageToWide(cut.data(), narrow.c_str(), small * 2, page, false);
  if (WideLength(cut.data()) >= static_cast<size_t>(small)) __builtin_trap();

  // UTF-16 back to UTF-8 round-trips exactly.
  std::string utf8 = WideToAnsi(wide.data());
  if (AnsiToWide(utf8) != std::u16string(wide.data())) __builtin_trap();

  // Arbitrary UTF-16 units (lone surrogates included) to narrow text, cut.
  std::u16string units;
  for (size_t i = 2; i + 1 < size; i += 2)
    units += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
  units = units.c_str();
  std::vector<char> out(static_cast<size_t>(small));
  WideToCodePage(out.data(), units.c_str(), small, page, false);
  size_t len = std::strlen(out.data());
  if (len >= static_cast<size_t>(small)) __builtin_trap();
  if (page == CP_ACP &&
      len != Utf8CutPoint(WideToAnsi(units).c_str(), WideToAnsi(units).size(), len))
    __builtin_trap();

  // Safe copies never leave a split character.
  std::vector<char> copy(static_cast<size_t>(small));
  SafeStrCopy(copy.data(), utf8.c_str(), small, false);
  std::u16string back = AnsiToWide(copy.data());
  if (std::u16string(wide.data()).compare(0, back.size(), back) != 0) __builtin_trap();

  // Exceptions built from the text hold it whole: the narrow text byte for
  // byte, the UTF-16 units as their UTF-8.
  ERROR_STRING e("%s", narrow.c_str());
  CheckWholeText(e, narrow);
  ERROR_STRING w(u"%s", units.c_str());
  CheckWholeText(w, Utf8Of(units));
  return 0;
}
