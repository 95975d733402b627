// TEXT_OUTPUT, the interface text is written through (narrow or UTF-16), and
// TEXT_WRITER, which writes it to an output stream as narrow (ANSI code
// page) or UTF-16 bytes and ends lines with CR LF. The defaults convert
// between the two kinds of text (whole); a subclass overrides at least one
// of WriteA and WriteW.
#pragma once

#include "foundation/base_object.h"
#include "foundation/streams.h"

class TEXT_OUTPUT {
 public:
  virtual int Close() { return NoOperation(); }
  virtual void Flush() {}
  // Default: converts to the ANSI code page and calls WriteA.
  virtual void WriteW(const char16_t* text);
  // Default: converts to UTF-16 and calls WriteW.
  virtual void WriteA(const char* text);
  virtual void WriteLineW(const char16_t* text) { WriteW(text); }
  virtual void WriteLineA(const char* text) { WriteA(text); }
  virtual ~TEXT_OUTPUT() = default;

 private:
  // Set while one default calls the other: a subclass that overrides neither
  // gets its text dropped instead of an endless recursion.
  bool m_Converting = false;
};

class TEXT_WRITER : public TEXT_OUTPUT {
 public:
  // The target is not owned. wide: the stream receives UTF-16 bytes.
  TEXT_WRITER(OUTPUT_STREAM* target, bool wide) : m_Target(target), m_Wide(wide) {}
  int Close() override { return m_Target->Close(); }
  void Flush() override { m_Target->Flush(); }
  void WriteW(const char16_t* text) override;
  void WriteA(const char* text) override;
  // The text, then CR LF; only LF when it ends with CR; nothing when it ends
  // with LF. An empty text gives CR LF.
  void WriteLineW(const char16_t* text) override;
  void WriteLineA(const char* text) override;

 private:
  OUTPUT_STREAM* m_Target;
  bool m_Wide;
};
