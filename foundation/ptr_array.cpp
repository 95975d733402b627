// Growable pointer array.
#include "foundation/ptr_array.h"

#include <climits>
#include <cstring>
#include <new>

namespace {

// One growth step: by the step, or doubling from 0 to 1; never past INT_MAX.
int NextCapacity(int current, int step) {
  // Computed in 64 bits so current + step or current * 2 cannot overflow int before the clamp:
  // with step 0, 0 gives 1 and 5 gives 10; with step 4, 8 gives 12; any result above INT_MAX
  // becomes INT_MAX.
  int64_t next = step > 0 ? int64_t{current} + step : (current > 0 ? int64_t{current} * 2 : 1);
  return next > INT_MAX ? INT_MAX : static_cast<int>(next);
}

}  // namespace

// A negative growth step is stored as 0, which means doubling.
PTR_ARRAY::PTR_ARRAY(bool owning, int initialCapacity, int growthStep)
    : m_GrowthStep(growthStep > 0 ? growthStep : 0), m_Owning(owning) {
  if (initialCapacity > 0) SetCapacity(initialCapacity);
}

PTR_ARRAY::~PTR_ARRAY() {
  DeleteAll();
  delete[] m_Items;
}

void PTR_ARRAY::Grow(int n) {
  if (m_Capacity >= n) return;
  // From capacity 0 with doubling and n = 5 the steps are 1, 2, 4, 8, so 8 slots are made; the
  // loop ends because n, an int, is at most INT_MAX, which NextCapacity reaches and never passes.
  int capacity = m_Capacity;
  while (capacity < n) capacity = NextCapacity(capacity, m_GrowthStep);
  SetCapacity(capacity);
}

void PTR_ARRAY::SetCapacity(int n) {
  int capacity = n > m_Count ? n : m_Count;
  // Never below the count, so no item is lost; the new array is zeroed, which keeps the slots past
  // the count null for the gap that SetAt fills.
  BASE_OBJECT** items = capacity > 0 ? new BASE_OBJECT*[static_cast<size_t>(capacity)]() : nullptr;
  if (m_Count > 0) std::memcpy(items, m_Items, sizeof(BASE_OBJECT*) * static_cast<size_t>(m_Count));
  delete[] m_Items;
  m_Items = items;
  m_Capacity = capacity;
}

int PTR_ARRAY::Add(BASE_OBJECT* item) {
  // Count + 1 would overflow int, so a full array raises instead of growing.
  if (m_Count == INT_MAX) throw std::bad_alloc();
  Grow(m_Count + 1);
  m_Items[m_Count] = item;
  return m_Count++;
}

void PTR_ARRAY::InsertAt(int index, BASE_OBJECT* item) {
  if (index < 0) index = 0;
  if (index >= m_Count) {
    Add(item);
    return;
  }
  Grow(m_Count + 1);
  // Grow comes first because it may replace m_Items; memmove is needed because the moved range
  // overlaps itself.
  std::memmove(m_Items + index + 1, m_Items + index,
               sizeof(BASE_OBJECT*) * static_cast<size_t>(m_Count - index));
  m_Items[index] = item;
  ++m_Count;
}

void PTR_ARRAY::SetAt(int index, BASE_OBJECT* item) {
  if (index < 0) return;
  if (index < m_Count) {
    // Deleting an item that is put back into its own slot would leave a dangling pointer there.
    if (m_Owning && m_Items[index] != item) delete m_Items[index];
    m_Items[index] = item;
    return;
  }
  if (index == INT_MAX) throw std::bad_alloc();
  Grow(index + 1);
  m_Items[index] = item;  // the gap holds nulls (arrays are zeroed)
  m_Count = index + 1;
}

BASE_OBJECT* PTR_ARRAY::RemoveAt(int index) {
  if (index < 0 || index >= m_Count) return nullptr;
  BASE_OBJECT* item = m_Items[index];
  std::memmove(m_Items + index, m_Items + index + 1,
               sizeof(BASE_OBJECT*) * static_cast<size_t>(m_Count - index - 1));
  // The freed last slot is nulled so the slots past the count stay null.
  m_Items[--m_Count] = nullptr;
  return item;
}

int PTR_ARRAY::IndexOf(const void* item) const {
  for (int i = 0; i < m_Count; ++i)
    if (m_Items[i] == item) return i;
  return -1;
}

void PTR_ARRAY::DeleteAll() {
  for (int i = 0; i < m_Count; ++i) {
    if (m_Owning) delete m_Items[i];
    m_Items[i] = nullptr;
  }
  m_Count = 0;
}

bool ptrArrayIndexValid(const PTR_ARRAY_CURSOR& cursor) {
  return cursor.array != nullptr && cursor.index >= 0 && cursor.index < cursor.array->Count();
}
