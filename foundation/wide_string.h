// WIDE_STRING: one heap UTF-16 text (or none, read as the empty text); its
// Key() is the text pointer, so hash tables can hold it.
#pragma once

#include "foundation/base_object.h"
#include "foundation/unicode.h"

class WIDE_STRING : public BASE_OBJECT {
 public:
  WIDE_STRING() = default;
  explicit WIDE_STRING(const char16_t* text);
  // An empty text in a buffer of capacity characters (no buffer for 0).
  explicit WIDE_STRING(int capacity);
  // A converted copy (raises the conversion error like SetFromCodePage).
  WIDE_STRING(const char* text, unsigned codePage);
  ~WIDE_STRING() override;
  WIDE_STRING(const WIDE_STRING& other);
  WIDE_STRING& operator=(const WIDE_STRING& other);

  // Replaces the text by a heap copy (none for a null or empty text).
  void Set(const char16_t* text);
  // The first n characters (fewer when the text is shorter).
  void SetN(const char16_t* text, int n);
  // Appends (nothing happens for a null or empty text).
  void Append(const char16_t* text);
  // Converts with CodePageToWide into twice the text's length plus 2 bytes,
  // raise flag set.
  void SetFromCodePage(const char* text, unsigned codePage);

  const char16_t* Text() const { return m_Text != nullptr ? m_Text : u""; }
  bool IsEmpty() const { return m_Text == nullptr || m_Text[0] == 0; }
  size_t Length() const { return WideLength(m_Text); }
  uintptr_t Key() const override { return reinterpret_cast<uintptr_t>(m_Text); }

 private:
  char16_t* m_Text = nullptr;
};
