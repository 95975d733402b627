// UTF-8 / UTF-16 / Windows-1252 conversions and the safe copies on arbitrary
// bytes: results stay inside their buffers, are terminated, and UTF-8 that
// the library writes decodes back to the same UTF-16.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/errors.h"
#include "foundation/strings.h"
#include "foundation/unicode.h"
#include "foundation/wide_format.h"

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

  // Exceptions built from the text stay within their message.
  ERROR_STRING e("%s", narrow.c_str());
  if (std::strlen(e.what()) > 511) __builtin_trap();
  ERROR_STRING w(u"%s", units.c_str());
  if (std::strlen(w.what()) > 511) __builtin_trap();
  return 0;
}
