// Heap UTF-16 text.
#include "foundation/wide_string.h"

#include <climits>
#include <cstring>
#include <new>

#include "foundation/strings.h"

namespace {

// Allocates n + 1 units and terminates the copy; exactly n units are read from text.
char16_t* CopyOf(const char16_t* text, size_t n) {
  auto* copy = new char16_t[n + 1];
  std::memcpy(copy, text, n * sizeof(char16_t));
  copy[n] = 0;
  return copy;
}

}  // namespace

WIDE_STRING::WIDE_STRING(const char16_t* text) { Set(text); }

WIDE_STRING::WIDE_STRING(int capacity) {
  if (capacity > 0) {
    // Only the first unit is set; a capacity of 0 or below leaves no buffer.
    m_Text = new char16_t[static_cast<size_t>(capacity)];
    m_Text[0] = 0;
  }
}

WIDE_STRING::WIDE_STRING(const char* text, unsigned codePage) { SetFromCodePage(text, codePage); }

WIDE_STRING::~WIDE_STRING() { delete[] m_Text; }

WIDE_STRING::WIDE_STRING(const WIDE_STRING& other) : BASE_OBJECT(other) { Set(other.m_Text); }

WIDE_STRING& WIDE_STRING::operator=(const WIDE_STRING& other) {
  if (this != &other) Set(other.m_Text);
  return *this;
}

void WIDE_STRING::Set(const char16_t* text) {
  // No text clears without reaching the copy (memcpy takes no null source).
  if (text == nullptr) {
    delete[] m_Text;
    m_Text = nullptr;
    return;
  }
  size_t n = WideLength(text);
  // The copy is made before the old text is freed, so text may point into this string's own
  // buffer; an empty text leaves no buffer.
  char16_t* copy = n > 0 ? CopyOf(text, n) : nullptr;
  delete[] m_Text;
  m_Text = copy;
}

void WIDE_STRING::SetN(const char16_t* text, int n) {
  size_t len = 0;
  while (text != nullptr && static_cast<int>(len) < n && text[len] != 0) ++len;
  char16_t* copy = len > 0 ? CopyOf(text, len) : nullptr;
  delete[] m_Text;
  m_Text = copy;
}

void WIDE_STRING::Append(const char16_t* text) {
  size_t add = WideLength(text);
  if (add == 0) return;
  size_t have = WideLength(m_Text);
  auto* joined = new char16_t[have + add + 1];
  if (have > 0) std::memcpy(joined, m_Text, have * sizeof(char16_t));
  // add + 1 copies the terminator along with the text.
  std::memcpy(joined + have, text, (add + 1) * sizeof(char16_t));
  delete[] m_Text;
  m_Text = joined;
}

void WIDE_STRING::SetFromCodePage(const char* text, unsigned codePage) {
  size_t len = text != nullptr ? std::strlen(text) : 0;
  if (len == 0) {
    Set(nullptr);
    return;
  }
  // The byte size handed to CodePageToWide, (len + 1) * 2, must fit in an int.
  if (len >= static_cast<size_t>(INT_MAX) / 2) throw std::bad_alloc();
  // Every byte gives at most one UTF-16 unit.
  auto* buffer = new char16_t[len + 1];
  try {
    CodePageToWide(buffer, text, static_cast<int>((len + 1) * 2), codePage, true);
  } catch (...) {
    delete[] buffer;
    throw;
  }
  delete[] m_Text;
  m_Text = buffer;
  // A conversion that yields no characters is stored as no text, the same as Set with an empty
  // text.
  if (m_Text[0] == 0) Set(nullptr);
}
