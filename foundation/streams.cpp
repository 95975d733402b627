// Buffered reading.
#include "foundation/streams.h"

#include <cstring>

BUFFERED_INPUT::BUFFERED_INPUT(INPUT_STREAM* source, int bufferSize)
    : m_Source(source), m_Buffer(bufferSize) {}

size_t BUFFERED_INPUT::Read(void* buffer, size_t size) {
  auto* out = static_cast<unsigned char*>(buffer);
  size_t copied = 0;
  size_t wanted = size;
  // Drains the buffer and refills it from the source while it holds no more than is still wanted:
  // with 10 bytes buffered and 25 wanted, 10 are copied, the buffer refills and 15 come from it.
  // An empty refill returns the short count.
  while (m_Count - m_Position <= wanted) {
    size_t left = m_Count - m_Position;
    if (left > 0) std::memcpy(out + copied, m_Buffer.Data() + m_Position, left);
    copied += left;
    wanted -= left;
    m_Position = 0;
    m_Count = m_Buffer.Size() > 0
                  ? m_Source->Read(m_Buffer.Data(), static_cast<size_t>(m_Buffer.Size()))
                  : 0;
    if (m_Count == 0) return copied;
  }
  std::memcpy(out + copied, m_Buffer.Data() + m_Position, wanted);
  m_Position += wanted;
  return copied + wanted;
}
