// Byte streams: OUTPUT_STREAM and INPUT_STREAM, implemented by DISK_FILE, and
// BUFFERED_INPUT, which reads another input stream through a buffer.
// Streams belong to one thread at a time.
#pragma once

#include <cstddef>

#include "foundation/base_object.h"
#include "foundation/buffers.h"

// Block size for buffered reading and for drivers that do not ask for one.
constexpr int g_DefaultBlockSize = 64000;

class OUTPUT_STREAM {
 public:
  virtual int Close() = 0;
  virtual void Flush() = 0;
  // Writes all bytes or raises.
  virtual void Write(const void* bytes, size_t count) = 0;
  virtual ~OUTPUT_STREAM() = default;
};

class INPUT_STREAM {
 public:
  virtual int Close() { return NoOperation(); }
  // Returns the count read: 0 at the end or on failure.
  virtual size_t Read(void* buffer, size_t size) = 0;
  virtual ~INPUT_STREAM() = default;
};

class BUFFERED_INPUT : public INPUT_STREAM {
 public:
  // The source is not owned; Close closes it.
  BUFFERED_INPUT(INPUT_STREAM* source, int bufferSize);
  int Close() override { return m_Source->Close(); }
  size_t Read(void* buffer, size_t size) override;

 private:
  INPUT_STREAM* m_Source;
  size_t m_Count = 0;     // bytes in the buffer
  size_t m_Position = 0;  // next byte to hand out
  BYTE_BUFFER m_Buffer;
};
