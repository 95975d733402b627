// PTR_ARRAY: a growable array of BASE_OBJECT pointers, owning (items deleted
// when removed by DeleteAll, replaced by SetAt, or with the array) or not.
// PTR_LIST: a non-owning list that also holds plain numbers. Not locked: each
// belongs to one thread or to its owner's lock.
#pragma once

#include <cstdint>

#include "foundation/base_object.h"

class PTR_ARRAY : public BASE_OBJECT {
 public:
  // growthStep 0 doubles the capacity (from 0 to 1).
  explicit PTR_ARRAY(bool owning = false, int initialCapacity = 0, int growthStep = 0);
  ~PTR_ARRAY() override;
  PTR_ARRAY(const PTR_ARRAY&) = delete;
  PTR_ARRAY& operator=(const PTR_ARRAY&) = delete;

  // Raises the capacity by the growth step (or doubling) until it reaches n.
  void Grow(int n);
  // New array of max(n, count) items.
  void SetCapacity(int n);
  // Appends; returns the item's index.
  int Add(BASE_OBJECT* item);
  // Before the end the items from index on move up; at or past the end the
  // item is appended.
  void InsertAt(int index, BASE_OBJECT* item);
  // Replaces the item (deleting the old one when owning); past the end the
  // array grows to index + 1 with null items in the gap.
  void SetAt(int index, BASE_OBJECT* item);
  // Removes and returns the item without deleting it; null outside 0..count-1.
  BASE_OBJECT* RemoveAt(int index);
  int IndexOf(const void* item) const;
  BASE_OBJECT* At(int index) const { return m_Items[index]; }  // not checked
  // Deletes the items when owning (nulls skipped); count becomes 0.
  void DeleteAll();

  int Count() const { return m_Count; }
  int Capacity() const { return m_Capacity; }
  bool Owning() const { return m_Owning; }
  BASE_OBJECT** Items() const { return m_Items; }

 private:
  BASE_OBJECT** m_Items = nullptr;
  int m_Count = 0;
  int m_Capacity = 0;
  int m_GrowthStep;
  bool m_Owning;
};

// A cursor over a PTR_ARRAY: an index and the array.
struct PTR_ARRAY_CURSOR {
  const PTR_ARRAY* array;
  int index;
};
bool ptrArrayIndexValid(const PTR_ARRAY_CURSOR& cursor);

class PTR_LIST : public BASE_OBJECT {
 public:
  explicit PTR_LIST(int initialCapacity = 0, int growthStep = 0)
      : m_Array(false, initialCapacity, growthStep) {}

  int Add(uintptr_t value) { return m_Array.Add(reinterpret_cast<BASE_OBJECT*>(value)); }
  int Add(const void* pointer) { return Add(reinterpret_cast<uintptr_t>(pointer)); }
  bool Contains(uintptr_t value) const {
    return m_Array.IndexOf(reinterpret_cast<const void*>(value)) != -1;
  }
  bool Contains(const void* pointer) const { return m_Array.IndexOf(pointer) != -1; }
  uintptr_t ValueAt(int index) const { return reinterpret_cast<uintptr_t>(m_Array.At(index)); }
  void* PointerAt(int index) const { return m_Array.At(index); }
  void RemoveAt(int index) { m_Array.RemoveAt(index); }
  void Clear() { m_Array.DeleteAll(); }
  int Count() const { return m_Array.Count(); }
  const PTR_ARRAY& Array() const { return m_Array; }

 private:
  PTR_ARRAY m_Array;
};
