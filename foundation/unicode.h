// UTF-8, UTF-16 and Windows-1252 conversion, the base of the code-page
// functions in strings.h. The "ANSI code page" is UTF-8: decoding reads every
// byte that is not part of a valid UTF-8 sequence as Windows-1252, so no text
// is lost; encoding writes lone surrogates as U+FFFD. Every function writes
// whole characters only and never more than the given capacity.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Code-page numbers as Windows names them.
constexpr unsigned CP_ACP = 0;    // the ANSI code page: UTF-8 here
constexpr unsigned CP_OEMCP = 1;  // treated as the ANSI code page
constexpr unsigned CP_WINDOWS_1252 = 1252;
constexpr unsigned CP_LATIN1 = 28591;
constexpr unsigned CP_UTF8 = 65001;

// Length of a zero-terminated UTF-16 text (0 for null).
size_t WideLength(const char16_t* text);

// Decodes narrow text of the code page into at most `capacity` UTF-16 units
// (dest may be null to measure). Returns the units written; *complete tells
// whether the whole source fitted.
size_t DecodeNarrow(unsigned codePage, const char* src, size_t srcLen, char16_t* dest,
                    size_t capacity, bool* complete);

// Encodes UTF-16 into at most `capacity` bytes of the code page (dest may be
// null). Characters that a single-byte page lacks become '?'.
size_t EncodeNarrow(unsigned codePage, const char16_t* src, size_t srcLen, char* dest,
                    size_t capacity, bool* complete);

// The largest cut <= max that does not split a valid UTF-8 sequence of s.
size_t Utf8CutPoint(const char* s, size_t len, size_t max);
// The largest cut <= max that does not split a surrogate pair.
size_t Utf16CutPoint(const char16_t* s, size_t len, size_t max);

// Whole-text conveniences (ANSI code page).
std::u16string AnsiToWide(std::string_view text);
std::string WideToAnsi(std::u16string_view text);
// The whole text in UTF-8, whatever the ANSI code page.
std::string WideToUtf8(std::u16string_view text);
