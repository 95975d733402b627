// printf-style formatting for UTF-16 and a whole-character cut for narrow
// formatting. Wide formats follow the Windows wide printf: %s and %c take
// UTF-16 (char16_t) arguments, %S, %hs and %hc narrow ones, %ls/%ws wide
// ones; numbers are formatted by snprintf in the C locale's way. %n is
// ignored (its argument is consumed, nothing is stored).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

// Formats into dest (count UTF-16 units including the terminator), cut on
// whole characters; returns the units written (without terminator).
size_t FormatWideV(char16_t* dest, size_t count, const char16_t* format, va_list args);
size_t FormatWide(char16_t* dest, size_t count, const char16_t* format, ...);

// Formats narrow text into dest (size bytes including the terminator); a
// longer result is cut at whole UTF-8 characters. Returns the bytes written.
size_t FormatNarrowV(char* dest, size_t size, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));
size_t FormatNarrow(char* dest, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// One numeric conversion of a format, for the formatters here (the wide
// ones and the heap-free one that failure texts use when memory is out):
// `head` is the conversion's "%", flags, width and precision, `length` its
// length ("", "hh", "h", "l", "ll", "L", "z", "j" or "t"), conv one of d i u
// o x X, e E f F g G a A (which keep only L), p (which keeps neither), or n
// (its argument is taken, nothing is written). The argument is taken from
// *args; snprintf formats it into buf, on the stack. Returns its length, or
// -1 for another conversion (no argument taken).
int FormatNumericArg(const char* head, const char* length, char16_t conv, va_list* args, char* buf,
                     size_t size);

// The whole formatted text, of any length (the heap holds what is longer
// than a short message); std::bad_alloc when memory is out. Messages are
// built with these: a failure text or a log line is never cut.
std::u16string FormatWideText(const char16_t* format, va_list args);
std::string FormatNarrowTextV(const char* format, va_list args)
    __attribute__((format(printf, 1, 0)));
std::string FormatNarrowText(const char* format, ...) __attribute__((format(printf, 1, 2)));
