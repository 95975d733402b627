// Text helpers of the job view: UTF-8 (with a Windows-1252 fallback for bytes
// that are not UTF-8) to UTF-16 and back. (ASCII case-blind compares are in
// platform/ascii.h.)
#pragma once

#include <cstddef>

namespace vorkview {

// Decodes length bytes into out (capacity wide characters, terminator
// included); the text is cut on a whole character when it does not fit.
void Utf8ToWide(const char* text, size_t length, char16_t* out, size_t capacity);

// Encodes a terminated UTF-16 text into out (size bytes, terminator
// included). False (out empty) when it does not fit or the text is null; a
// lone surrogate becomes U+FFFD.
bool WideToUtf8(const char16_t* text, char* out, size_t size);

}  // namespace vorkview
