// BYTE_BUFFER (a heap buffer that knows its size) and MEMORY_BLOCK (a heap
// block that does not). Contents are not kept across Reserve or Allocate.
#pragma once

class BYTE_BUFFER {
 public:
  explicit BYTE_BUFFER(int size = 0);
  ~BYTE_BUFFER();
  BYTE_BUFFER(const BYTE_BUFFER&) = delete;
  BYTE_BUFFER& operator=(const BYTE_BUFFER&) = delete;

  void Free();
  // When smaller than n, frees and allocates n bytes.
  void Reserve(int n);
  // Frees and allocates n bytes (none for 0); the size becomes n.
  void Reset(int n);
  // The size becomes n, keeping the allocation when it holds n bytes
  // (contents are not kept); else as Reset.
  void Fit(int n);
  // Exchanges the two buffers' memory and sizes.
  void Swap(BYTE_BUFFER& other);
  // Bytes of the allocation (at least Size()).
  int Capacity() const { return m_Capacity; }

  unsigned char* Data() const { return m_Data; }
  int Size() const { return m_Size; }

 private:
  int m_Size = 0;
  int m_Capacity = 0;
  unsigned char* m_Data = nullptr;
};

class MEMORY_BLOCK {
 public:
  explicit MEMORY_BLOCK(int n = 0);
  ~MEMORY_BLOCK();
  MEMORY_BLOCK(const MEMORY_BLOCK&) = delete;
  MEMORY_BLOCK& operator=(const MEMORY_BLOCK&) = delete;

  // Frees and allocates n bytes (none for 0); returns the block.
  void* Allocate(int n);
  void Free();
  void* Data() const { return m_Data; }

 private:
  unsigned char* m_Data = nullptr;
};
