// Text output and the stream writer.
#include "foundation/text_output.h"

#include <cstring>
#include <string>

#include "foundation/strings.h"
#include "foundation/unicode.h"

// Converts the whole text to the ANSI code page, then calls WriteA with m_Converting set. If the
// WriteA reached is the default, it sees the flag and returns, dropping the text instead of
// recursing. The flag is cleared on both normal return and exception, so a throwing override does
// not leave later writes silenced.
void TEXT_OUTPUT::WriteW(const char16_t* text) {
  if (m_Converting) return;
  const std::string narrow = WideToAnsi(text != nullptr ? text : u"");
  m_Converting = true;
  try {
    WriteA(narrow.c_str());
  } catch (...) {
    m_Converting = false;
    throw;
  }
  m_Converting = false;
}

// Mirror of WriteW in the other direction, converting to UTF-16. A null text is treated as empty.
void TEXT_OUTPUT::WriteA(const char* text) {
  if (m_Converting) return;
  const std::u16string wide = AnsiToWide(text != nullptr ? text : "");
  m_Converting = true;
  try {
    WriteW(wide.c_str());
  } catch (...) {
    m_Converting = false;
    throw;
  }
  m_Converting = false;
}

// In narrow mode the bytes go straight to the stream. In wide mode the default converts them and
// calls back into this class's WriteW, which writes the units.
void TEXT_WRITER::WriteA(const char* text) {
  if (m_Wide) {
    TEXT_OUTPUT::WriteA(text);
    return;
  }
  if (text != nullptr) m_Target->Write(text, std::strlen(text));
}

void TEXT_WRITER::WriteW(const char16_t* text) {
  if (!m_Wide) {
    TEXT_OUTPUT::WriteW(text);
    return;
  }
  if (text != nullptr) m_Target->Write(text, WideLength(text) * sizeof(char16_t));
}

// Only the last byte decides the ending: "cr\r" gets "\n", "lf\n" nothing, and "" gets "\r\n".
void TEXT_WRITER::WriteLineA(const char* text) {
  size_t len = text != nullptr ? std::strlen(text) : 0;
  if (len > 0) WriteA(text);
  char last = len > 0 ? text[len - 1] : 0;
  if (last == '\n') return;
  WriteA(last == '\r' ? "\n" : "\r\n");
}

void TEXT_WRITER::WriteLineW(const char16_t* text) {
  size_t len = WideLength(text);
  if (len > 0) WriteW(text);
  char16_t last = len > 0 ? text[len - 1] : 0;
  if (last == u'\n') return;
  WriteW(last == u'\r' ? u"\n" : u"\r\n");
}
