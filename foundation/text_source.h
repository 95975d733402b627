// Text sources the tokenizer reads from: TEXT_SOURCE (the interface, with
// defaults that convert between narrow and UTF-16 reading), STREAM_TEXT_SOURCE
// over an input stream holding narrow or UTF-16 text, and MEMORY_TEXT_SOURCE
// over a zero-terminated narrow text. Narrow text is read byte by byte.
#pragma once

#include "foundation/base_object.h"
#include "foundation/streams.h"

class TEXT_SOURCE {
 public:
  virtual int Close() { return NoOperation(); }
  // Reads UTF-16 into buffer (size in bytes) and terminates it; returns the
  // bytes delivered including the terminator (2 at the end).
  // Default: one piece of narrow text through ReadA, converted.
  virtual int ReadW(char16_t* buffer, int sizeBytes);
  // Reads narrow text into buffer and terminates it; returns the characters
  // delivered including the terminator (1 at the end).
  // Default: one UTF-16 character through ReadW, converted; a character
  // that does not fit the buffer is delivered as '?'.
  virtual int ReadA(char* buffer, int size);
  virtual ~TEXT_SOURCE() = default;

 private:
  bool m_Converting = false;   // one default is calling the other
  char16_t m_PendingUnit = 0;  // a unit read after a high surrogate
};

class STREAM_TEXT_SOURCE : public TEXT_SOURCE {
 public:
  // The stream is not owned; Close closes it. wide: the stream holds UTF-16.
  STREAM_TEXT_SOURCE(INPUT_STREAM* source, bool wide) : m_Source(source), m_Wide(wide) {}
  int Close() override { return m_Source->Close(); }
  int ReadW(char16_t* buffer, int sizeBytes) override;
  int ReadA(char* buffer, int size) override;

 private:
  INPUT_STREAM* m_Source;
  bool m_Wide;
};

class MEMORY_TEXT_SOURCE : public TEXT_SOURCE {
 public:
  // The text is not copied and must outlive the source.
  explicit MEMORY_TEXT_SOURCE(const char* text) : m_Read(text != nullptr ? text : "") {}
  int ReadA(char* buffer, int size) override;

 private:
  const char* m_Read;
};
