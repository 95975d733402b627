// TEXT_TOKENIZER reads a text source one narrow character (byte) at a time
// and splits it into lines, words or delimited pieces; TEXT_FILE_TOKENIZER
// does so over a file it opens and owns. Pieces longer than the caller's
// buffer are cut (the rest is still consumed).
#pragma once

#include <memory>

#include "foundation/disk_file.h"
#include "foundation/text_source.h"

class TEXT_TOKENIZER {
 public:
  // The source is not owned. Call NextChar once to read the first character.
  explicit TEXT_TOKENIZER(TEXT_SOURCE* source) : m_Source(source) {}
  virtual ~TEXT_TOKENIZER() = default;
  TEXT_TOKENIZER(const TEXT_TOKENIZER&) = delete;
  TEXT_TOKENIZER& operator=(const TEXT_TOKENIZER&) = delete;

  // Reads one character; at the end the current character becomes 0 and the
  // end flag is set.
  char NextChar();
  // Stores the current line (at most size - 1 characters) and consumes its
  // line end: CR LF and LF CR count as one, two equal ones as two. A null
  // buffer counts as size 0.
  void ReadLine(char* buffer, int size);
  // Skips bytes up to the blank (signed, so bytes from 0x80 up are
  // separators too), then stores the run of bytes from '!' upward.
  void ReadWord(char* buffer, int size);
  // Stores the characters up to the delimiter or the end and consumes the
  // delimiter; returns the last read's result (below 2 at the end).
  int ReadUntil(char* buffer, int size, char delimiter);

  char Current() const { return m_Current; }
  bool AtEnd() const { return m_End; }

 protected:
  void SetSource(TEXT_SOURCE* source) {
    m_Source = source;
    m_Current = 0;
    m_End = false;
  }

 private:
  TEXT_SOURCE* m_Source;
  char m_Current = 0;
  bool m_End = false;
  int m_LastRead = 0;
};

class TEXT_FILE_TOKENIZER : public TEXT_TOKENIZER {
 public:
  TEXT_FILE_TOKENIZER() : TEXT_TOKENIZER(nullptr) {}
  // Opens the file for reading (ERROR_OS on failure) and reads the first
  // character. Reads through a g_DefaultBlockSize buffer.
  void Open(const char* name);

 private:
  DISK_FILE m_File;
  std::unique_ptr<BUFFERED_INPUT> m_Buffered;
  std::unique_ptr<STREAM_TEXT_SOURCE> m_Text;
};
