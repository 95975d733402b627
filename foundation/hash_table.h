// HASH_TABLE: open addressing with linear probing, no removal, items found by
// their Key(); duplicates are allowed (Find returns the first met). It keeps
// 1.5 slots per expected item and at least one free slot, and grows by the
// growth step (or doubling) when more items come. STRING_HASH_TABLE finds
// items by a narrow text key, with or without case. Not locked.
#pragma once

#include <cstdint>

#include "foundation/base_object.h"

class HASH_TABLE {
 public:
  HASH_TABLE(bool owning, int expectedCount, int growthStep);
  virtual ~HASH_TABLE();
  HASH_TABLE(const HASH_TABLE&) = delete;
  HASH_TABLE& operator=(const HASH_TABLE&) = delete;

  // The first slot to probe: the key modulo the slot count by default.
  virtual unsigned Hash(uintptr_t key) const;
  // Whether the item answers the key: key == item->Key() by default.
  virtual bool Match(uintptr_t key, const BASE_OBJECT* item) const;

  BASE_OBJECT* Find(uintptr_t key) const;
  void Insert(BASE_OBJECT* item);
  // Raises the expected count by the step (or doubling) until it reaches n,
  // then rehashes.
  void Grow(int n);
  // Expected = max(n, count); every item re-inserted.
  void Rehash(int n);
  // Deletes the items when owning and empties every slot.
  void DeleteAll();

  int Count() const { return m_Count; }
  int SlotCount() const { return m_SlotCount; }
  int ExpectedCount() const { return m_Expected; }
  // Slot i's item or null (for walking all items).
  BASE_OBJECT* SlotAt(int i) const { return m_Slots[i]; }

 protected:
  // Slots for an expected count: expected + expected / 2, and always more
  // than expected (so at least one stays free).
  static int SlotsFor(int expected);

 private:
  void Place(BASE_OBJECT* item);

  BASE_OBJECT** m_Slots = nullptr;
  int m_Count = 0;
  int m_SlotCount = 0;
  int m_Expected = 0;
  int m_GrowthStep;
  bool m_Owning;
};

class STRING_HASH_TABLE : public HASH_TABLE {
 public:
  STRING_HASH_TABLE(bool caseSensitive, bool owning, int expectedCount, int growthStep);

  // h = h * 3 + c over the bytes (upper-cased when ignoring case), each taken
  // as a signed 8-bit value, 32-bit wrap; the key is a const char*.
  unsigned Hash(uintptr_t key) const override;
  bool Match(uintptr_t key, const BASE_OBJECT* item) const override;

  BASE_OBJECT* Find(const char* text) const {
    return HASH_TABLE::Find(reinterpret_cast<uintptr_t>(text));
  }
  static uint32_t HashText(const char* text, bool caseSensitive);

 private:
  bool m_CaseSensitive;
};
