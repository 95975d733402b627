// The text codec every library shares: narrow text is UTF-8 where it is
// valid, and each byte that does not begin a valid sequence is read as
// Windows-1252; UTF-16 is written back as UTF-8. One character at a time, so
// that each caller keeps its own buffer, cut and terminator rules.
#pragma once

#include <cstddef>

namespace platform {

// What the five bytes Windows-1252 leaves undefined (0x81, 0x8D, 0x8F, 0x90,
// 0x9D) read as: the C1 control of the same value (as Windows' own table
// has it), or no character at all.
enum class Cp1252Gaps { kC1Control, kNoCharacter };

// Returned for a byte without a character under Cp1252Gaps::kNoCharacter.
constexpr char32_t kNoCharacter = 0xFFFFFFFF;

// The character of Windows-1252 byte b (kNoCharacter for a gap when asked).
char32_t Cp1252ToUnicode(unsigned char b, Cp1252Gaps gaps);

// The Windows-1252 byte of c, or -1 when the code page has none. With
// kC1Control the gap controls U+0081 etc. map back to their byte.
int UnicodeToCp1252(char32_t c, Cp1252Gaps gaps);

// Length (1 to 4) of the valid UTF-8 sequence at s (avail bytes there, at
// least 1) with its code point in *cp; 0 when the bytes do not form one:
// a stray or invalid lead byte, a missing or cut continuation, an overlong
// form, a surrogate, or a value past U+10FFFF.
size_t Utf8Sequence(const unsigned char* s, size_t avail, char32_t* cp);

// One character of narrow text at s (avail >= 1): a valid UTF-8 sequence, or
// else the first byte read as Windows-1252. Returns the bytes used (1 to 4).
size_t DecodeNarrowChar(const unsigned char* s, size_t avail, Cp1252Gaps gaps, char32_t* cp);

// One character of UTF-16 at s (avail >= 1): a surrogate pair gives its
// supplementary character, a lone surrogate U+FFFD. Returns the units used.
size_t DecodeUtf16Char(const char16_t* s, size_t avail, char32_t* cp);

// Writes the UTF-8 form of cp (a code point up to U+10FFFF) into out[0..3];
// returns its length.
size_t EncodeUtf8(char32_t cp, char* out);

// Writes the UTF-16 form of cp into out[0..1]; returns its length (1 or 2).
size_t EncodeUtf16(char32_t cp, char16_t* out);

}  // namespace platform
