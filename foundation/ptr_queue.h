// PTR_QUEUE: a first-in first-out ring of BASE_OBJECT pointers that grows
// when full. One slot always stays free, so n slots hold n - 1 items. Owning
// queues delete what is still queued when emptied or destroyed. Not locked.
#pragma once

#include "foundation/base_object.h"

class PTR_QUEUE : public BASE_OBJECT {
 public:
  explicit PTR_QUEUE(bool owning = false, int initialSlots = 0, int growthStep = 0);
  ~PTR_QUEUE() override;
  PTR_QUEUE(const PTR_QUEUE&) = delete;
  PTR_QUEUE& operator=(const PTR_QUEUE&) = delete;

  void Push(BASE_OBJECT* item);
  // The oldest item, or null when empty.
  BASE_OBJECT* Pop();
  // Makes room for n items (see ptr_queue.cpp).
  void Grow(int n);
  // New ring of max(n, queued) + 1 slots, items in order from slot 0.
  void SetCapacity(int n);
  void DeleteAll();

  int Count() const;
  bool IsEmpty() const { return m_Read == m_Write; }
  int SlotCount() const { return m_Slots; }

 private:
  BASE_OBJECT** m_Ring = nullptr;
  int m_Read = 0;
  int m_Write = 0;
  int m_Slots = 0;
  int m_GrowthStep;
  bool m_Owning;
};
