// Copying, appending and converting texts into fixed-size buffers. The
// result is always terminated; a text that does not fit is cut on a whole
// character, and the raise flag decides whether a cut is an error:
// ERROR_RES 18527 ("The string is too long: %s") for copies, ERROR_OS 122
// (insufficient buffer) for conversions. Narrow sizes are in bytes; UTF-16
// (char16_t) sizes are in bytes too, so 256 characters are passed as 512.
// Also the small text helpers (ASCII case mapping, stripping, prefixes).
#pragma once

#include "foundation/unicode.h"

bool SafeStrCopy(char* destination, const char* source, int size, bool raise);
bool SafeStrCopyW(char16_t* destination, const char16_t* source, int sizeBytes, bool raise);
// True when length(destination) + length(source) < size.
bool SafeStrCat(char* destination, const char* source, int size, bool raise);
bool SafeStrCatW(char16_t* destination, const char16_t* source, int sizeBytes, bool raise);

// Converts the whole source; on overflow keeps the longest prefix of whole
// characters that fits and fails with code 122.
bool CodePageToWide(char16_t* destination, const char* source, int sizeBytes, unsigned codePage,
                    bool raise);
bool WideToCodePage(char* destination, const char16_t* source, int sizeBytes, unsigned codePage,
                    bool raise);
// Appends the converted source; a destination that already fills the size
// raises ERROR_RES 18527 with the destination when asked.
bool SafeStrCatFromWide(char* destination, const char16_t* source, int size, unsigned codePage,
                        bool raise);
// ANSI text (at most 256 characters) to UTF-8; with UTF-8 as the ANSI page
// this repairs bytes that are not UTF-8 (read as Windows-1252).
char* AnsiToUtf8(const char* source, char* destination, int size);

// ASCII-only case mapping, in place (independent of the process locale).
void StrUpper(char* text);
void StrLower(char* text);
// Removes all copies of c at the start (where & 1) and/or the end (where & 2).
void StrStripChar(char* text, char c, int where);
// Number of leading characters of a equal to those of b, ignoring case.
int MatchPrefixNoCase(const char* a, const char* b);
// floor(x + 0.5), clamped to the int range (NaN gives 0).
int RoundToInt(double x);
