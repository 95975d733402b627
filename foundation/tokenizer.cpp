// Character-by-character tokenizing.
#include "foundation/tokenizer.h"

namespace {
bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }
}  // namespace

char TEXT_TOKENIZER::NextChar() {
  char piece[2] = {0, 0};
  // A two-byte piece asks ReadA for one character plus its terminator; a result below 2 (the
  // terminator alone, or 0 with no source) is the end of the text.
  m_LastRead = m_Source != nullptr ? m_Source->ReadA(piece, 2) : 0;
  if (m_LastRead < 2) {
    m_Current = 0;
    m_End = true;
  } else {
    m_Current = piece[0];
  }
  return m_Current;
}

void TEXT_TOKENIZER::ReadLine(char* buffer, int size) {
  if (buffer == nullptr) size = 0;
  int stored = 0;
  while (!m_End && !IsLineEnd(m_Current)) {
    // Characters beyond size - 1 are still consumed but not stored, so the next read starts on the
    // line end.
    if (stored < size - 1) buffer[stored++] = m_Current;
    NextChar();
  }
  if (!m_End && IsLineEnd(m_Current)) {
    char first = m_Current;
    NextChar();
    // A second line-end character that differs from the first joins it (CR LF, LF CR); an equal
    // one is left for the next call, which then reads an empty line.
    if (!m_End && IsLineEnd(m_Current) && m_Current != first) NextChar();
  }
  if (size > 0) buffer[stored] = 0;
}

void TEXT_TOKENIZER::ReadWord(char* buffer, int size) {
  if (buffer == nullptr) size = 0;
  int stored = 0;
  while (!m_End && static_cast<signed char>(m_Current) <= ' ') NextChar();
  while (!m_End && static_cast<signed char>(m_Current) > ' ') {
    if (stored < size - 1) buffer[stored++] = m_Current;
    NextChar();
  }
  if (size > 0) buffer[stored] = 0;
}

int TEXT_TOKENIZER::ReadUntil(char* buffer, int size, char delimiter) {
  if (buffer == nullptr) size = 0;
  int stored = 0;
  while (!m_End && m_Current != delimiter) {
    if (stored < size - 1) buffer[stored++] = m_Current;
    NextChar();
  }
  // The delimiter is consumed; at the end there is nothing to consume, and m_LastRead stays below
  // 2 for the caller.
  if (!m_End) NextChar();
  if (size > 0) buffer[stored] = 0;
  return m_LastRead;
}

void TEXT_FILE_TOKENIZER::Open(const char* name) {
  m_File.Open(name, 0);
  m_Buffered = std::make_unique<BUFFERED_INPUT>(&m_File, g_DefaultBlockSize);
  // The stream source reads narrow bytes through the buffer; SetSource clears the end flag and
  // NextChar loads the first character, so reads can begin at once.
  m_Text = std::make_unique<STREAM_TEXT_SOURCE>(m_Buffered.get(), false);
  SetSource(m_Text.get());
  NextChar();
}
