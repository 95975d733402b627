// Small objects that hash tables and lists hold by content: NAMED_OBJECT (a
// narrow name), NAMED_VALUE (a name with a narrow value) and INT_VALUE (one
// int). A name or value of "none" is stored as no text at all; the accessors
// read it as the empty text. Not locked: each belongs to its owner.
#pragma once

#include <cstdint>

#include "foundation/base_object.h"

class NAMED_OBJECT : public BASE_OBJECT {
 public:
  // A heap copy of the name (none for a null or empty text).
  explicit NAMED_OBJECT(const char* name);
  // An empty text in a buffer of capacity bytes (no buffer when capacity is
  // not positive).
  explicit NAMED_OBJECT(int capacity);
  ~NAMED_OBJECT() override;
  NAMED_OBJECT(const NAMED_OBJECT&) = delete;
  NAMED_OBJECT& operator=(const NAMED_OBJECT&) = delete;

  // Replaces the name by a heap copy (none for a null or empty text).
  void SetName(const char* text);
  const char* Name() const { return m_Name != nullptr ? m_Name : ""; }
  bool HasName() const { return m_Name != nullptr && m_Name[0] != 0; }
  // The text pointer (null when there is none).
  uintptr_t Key() const override { return reinterpret_cast<uintptr_t>(m_Name); }

 private:
  char* m_Name = nullptr;
};

class NAMED_VALUE : public NAMED_OBJECT {
 public:
  NAMED_VALUE(const char* name, const char* value);
  ~NAMED_VALUE() override;

  // Replaces the value by a heap copy (none for a null or empty text).
  void SetValue(const char* text);
  const char* Value() const { return m_Value != nullptr ? m_Value : ""; }
  bool HasValue() const { return m_Value != nullptr; }

 private:
  char* m_Value = nullptr;
};

class INT_VALUE : public BASE_OBJECT {
 public:
  explicit INT_VALUE(int value) : m_Value(value) {}
  int Value() const { return m_Value; }
  void SetValue(int value) { m_Value = value; }
  // The number itself (sign-extended).
  uintptr_t Key() const override { return static_cast<uintptr_t>(static_cast<intptr_t>(m_Value)); }

 private:
  int m_Value;
};
