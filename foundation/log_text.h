// How a text is written into a log: the program log (Velqor.log) and the
// diagnostic logs (stderr.txt, stdout.txt, and the process's standard error
// when no callback takes the diagnostic lines). One message is one line,
// whatever the names in it hold: a file named "x\n   999 dead: Error
// forged.tif" must not write a line that reads as the library's own, nor an
// ESC control a terminal that shows the log.
//
// The text's one final line end (CR LF, LF or CR) ends its line; every other
// byte that is not printable text is written escaped, never raw:
//   LF   \n        CR   \r        tab  \t        backslash  \\ (doubled)
//   the other controls below 0x20 and DEL: \x followed by two lower-case
//   hex digits (ESC is \x1b);
//   the C1 controls U+0080 to U+009F (valid UTF-8): \u0080 to \u009f;
//   a byte that is not part of a valid UTF-8 sequence: \x and its two hex
//   digits (\xe9 for a Latin-1 e acute).
// Everything else (printable ASCII, valid UTF-8 from U+00A0 up) is written as
// it stands. A backslash is doubled so that every backslash of a log line
// begins an escape: a line reads back to its text exactly, and a name that
// holds the two characters "\n" is told apart from one that holds a LF.
//
// The escaping runs in one pass over the text (time in proportion to its
// length) and needs no heap: the allocation-failure handler writes to the
// log when memory is out.
#pragma once

#include <cstddef>

// Receives the pieces of an escaped text, in order.
class LOG_TEXT_SINK {
 public:
  virtual void Put(const char* bytes, size_t count) = 0;

 protected:
  ~LOG_TEXT_SINK() = default;
};

// A sink that gathers the pieces in a buffer of its own (on the stack of
// whoever makes it) and hands them to Write in few pieces: one for the
// usual line. Flush hands on what is gathered; the maker calls it before
// the sink ends (a destructor cannot call the subclass's Write).
class BUFFERED_LOG_SINK : public LOG_TEXT_SINK {
 public:
  void Put(const char* bytes, size_t count) override;
  void Flush();

 protected:
  BUFFERED_LOG_SINK() = default;
  ~BUFFERED_LOG_SINK() = default;
  BUFFERED_LOG_SINK(const BUFFERED_LOG_SINK&) = delete;
  BUFFERED_LOG_SINK& operator=(const BUFFERED_LOG_SINK&) = delete;
  virtual void Write(const char* bytes, size_t count) = 0;

 private:
  char m_Bytes[2048];
  size_t m_Used = 0;
};

// The length of text without its one final line end (CR LF, LF or CR).
size_t LogTextBody(const char* text, size_t length);

// Puts the escaped form of text[0, length) (no line end of its own is taken
// off: callers pass LogTextBody's part); returns the bytes put.
size_t PutLogText(const char* text, size_t length, LOG_TEXT_SINK& sink);
