// Named objects and values.
#include "foundation/named_values.h"

#include <cstring>

namespace {

// A heap copy, or null for a null or empty text.
char* CopyOrNone(const char* text) {
  if (text == nullptr || text[0] == 0) return nullptr;
  size_t n = std::strlen(text);
  auto* copy = new char[n + 1];
  std::memcpy(copy, text, n + 1);
  return copy;
}

}  // namespace

NAMED_OBJECT::NAMED_OBJECT(const char* name) : m_Name(CopyOrNone(name)) {}

NAMED_OBJECT::NAMED_OBJECT(int capacity) {
  if (capacity > 0) {
    m_Name = new char[static_cast<size_t>(capacity)];
    m_Name[0] = 0;
  }
}

NAMED_OBJECT::~NAMED_OBJECT() { delete[] m_Name; }

void NAMED_OBJECT::SetName(const char* text) {
  char* copy = CopyOrNone(text);
  delete[] m_Name;
  m_Name = copy;
}

NAMED_VALUE::NAMED_VALUE(const char* name, const char* value)
    : NAMED_OBJECT(name), m_Value(CopyOrNone(value)) {}

// The value goes first, then the base class frees the name.
NAMED_VALUE::~NAMED_VALUE() { delete[] m_Value; }

void NAMED_VALUE::SetValue(const char* text) {
  char* copy = CopyOrNone(text);
  delete[] m_Value;
  m_Value = copy;
}
