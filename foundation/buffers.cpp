// Heap buffers.
#include "foundation/buffers.h"

#include <cstddef>
#include <utility>

BYTE_BUFFER::BYTE_BUFFER(int size) { Reset(size); }

BYTE_BUFFER::~BYTE_BUFFER() { Free(); }

void BYTE_BUFFER::Free() {
  delete[] m_Data;
  m_Data = nullptr;
  m_Size = 0;
  m_Capacity = 0;
}

void BYTE_BUFFER::Reserve(int n) {
  // Compares with the size, not the capacity: after Reset(100) and Fit(10), Reserve(50) frees and
  // allocates again.
  if (m_Size < n) Reset(n);
}

void BYTE_BUFFER::Reset(int n) {
  Free();
  if (n > 0) {
    m_Data = new unsigned char[static_cast<size_t>(n)];
    // The size follows the allocation, so a later Reserve cannot trust a
    // larger stale size.
    m_Size = n;
    m_Capacity = n;
  }
}

void BYTE_BUFFER::Fit(int n) {
  // A size of 0 or less, or one above the capacity, goes to Reset, so Fit(0) frees the memory.
  if (n > 0 && m_Data != nullptr && n <= m_Capacity) {
    m_Size = n;
    return;
  }
  Reset(n);
}

void BYTE_BUFFER::Swap(BYTE_BUFFER& other) {
  // All three fields move together, so each destructor frees the memory whose size and capacity it
  // reports.
  std::swap(m_Size, other.m_Size);
  std::swap(m_Capacity, other.m_Capacity);
  std::swap(m_Data, other.m_Data);
}

MEMORY_BLOCK::MEMORY_BLOCK(int n) { Allocate(n); }

MEMORY_BLOCK::~MEMORY_BLOCK() { Free(); }

void* MEMORY_BLOCK::Allocate(int n) {
  Free();
  if (n > 0) m_Data = new unsigned char[static_cast<size_t>(n)];
  return m_Data;
}

void MEMORY_BLOCK::Free() {
  delete[] m_Data;
  m_Data = nullptr;
}
