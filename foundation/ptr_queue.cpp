// Growable pointer ring.
#include "foundation/ptr_queue.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <new>

PTR_QUEUE::PTR_QUEUE(bool owning, int initialSlots, int growthStep)
    : m_GrowthStep(growthStep > 0 ? growthStep : 0), m_Owning(owning) {
  if (initialSlots > 0) {
    m_Ring = new BASE_OBJECT*[static_cast<size_t>(initialSlots)]();
    m_Slots = initialSlots;
  }
}

PTR_QUEUE::~PTR_QUEUE() {
  DeleteAll();
  delete[] m_Ring;
}

int PTR_QUEUE::Count() const {
  if (m_Slots == 0) return 0;
  // When the write index has wrapped below the read index, the items run to the ring's end and go
  // on from slot 0: 8 slots, read 6 and write 2 give 2 + 2 = 4.
  return m_Write >= m_Read ? m_Write - m_Read : m_Slots - m_Read + m_Write;
}

void PTR_QUEUE::Grow(int n) {
  // n items fit when n is at most slots - 1; with 4 slots and n = 4, doubling takes 3 to 6 and
  // SetCapacity makes 7 slots.
  if (n < m_Slots) return;
  // From slot count - 1, add the step or double until past n. A ring made
  // with no slots starts from 0 (doubling from 0 gives 1), so growth always
  // ends.
  int64_t value = m_Slots > 1 ? m_Slots - 1 : 0;
  while (value <= n) value = m_GrowthStep > 0 ? value + m_GrowthStep : (value > 0 ? value * 2 : 1);
  // SetCapacity adds the free slot, so a value of INT_MAX or more could not be held in an int.
  if (value >= INT_MAX) throw std::bad_alloc();
  SetCapacity(static_cast<int>(value));
}

void PTR_QUEUE::SetCapacity(int n) {
  int queued = Count();
  int keep = n > queued ? n : queued;
  if (keep >= INT_MAX) throw std::bad_alloc();
  int slots = keep + 1;
  auto** ring = new BASE_OBJECT*[static_cast<size_t>(slots)]();
  // Unwraps the ring oldest first, so reading restarts at slot 0 and writing at the count.
  for (int i = 0; i < queued; ++i) ring[i] = m_Ring[(m_Read + i) % m_Slots];
  delete[] m_Ring;
  m_Ring = ring;
  m_Slots = slots;
  m_Read = 0;
  m_Write = queued;
}

void PTR_QUEUE::Push(BASE_OBJECT* item) {
  // Growing before the store keeps one slot free; a full ring would have write equal to read and
  // look empty.
  Grow(Count() + 1);
  m_Ring[m_Write] = item;
  m_Write = (m_Write + 1) % m_Slots;
}

BASE_OBJECT* PTR_QUEUE::Pop() {
  if (IsEmpty()) return nullptr;
  BASE_OBJECT* item = m_Ring[m_Read];
  m_Ring[m_Read] = nullptr;
  m_Read = (m_Read + 1) % m_Slots;
  return item;
}

void PTR_QUEUE::DeleteAll() {
  while (!IsEmpty()) {
    BASE_OBJECT* item = Pop();
    if (m_Owning) delete item;
  }
}
