// The exception classes of Velqor. Every failure is thrown by value with its
// whole message built at the throw site: ERROR_STRING (a text of any length),
// ERROR_RES (a text of LIBRARY_MESSAGES), ERROR_OS (an operating-system code,
// Windows-numbered) and SE_Exception (a processor fault). The message is
// whole at any length: its first 511 bytes (cut on whole characters) stay in
// the object itself, and a longer text is held whole beside them, shared
// between the copies of the exception. Building one never throws: when
// memory is out, the longer text is left at its first 511 bytes (a short
// message needs no heap at all, so "insufficient memory" is always whole).
#pragma once

#include <cstddef>
#include <exception>
#include <memory>
#include <string>

class ERROR_STRING : public std::exception {
 public:
  // Formats the arguments printf-style.
  explicit ERROR_STRING(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Formats UTF-16 text (wide printf rules: %s takes char16_t text) and
  // converts it to the ANSI code page.
  explicit ERROR_STRING(const char16_t* format, ...);
  // The whole message.
  const char* what() const noexcept override {
    return m_Whole != nullptr ? m_Whole->c_str() : m_Message;
  }
  // The copy held in the object itself: the message's first 511 bytes, cut
  // on whole characters (the whole message when it is no longer). It is the
  // message when memory was out for a longer one.
  const char* FixedText() const noexcept { return m_Message; }

 protected:
  ERROR_STRING() noexcept { m_Message[0] = 0; }
  // Sets the message to text (of length bytes) or appends it.
  void SetText(const char* text, size_t length) noexcept;
  void SetText(const std::string& text) noexcept { SetText(text.data(), text.size()); }
  void SetText(const char* text) noexcept { SetText(text, std::char_traits<char>::length(text)); }
  void AppendText(const std::string& text) noexcept;

 private:
  // The message's first 511 bytes, cut on whole characters.
  char m_Message[512];
  // The whole message when it is longer; null otherwise.
  std::shared_ptr<const std::string> m_Whole;
};

class ERROR_RES : public ERROR_STRING {
 public:
  // The LIBRARY_MESSAGES text of id used as the format (empty when unknown).
  explicit ERROR_RES(int id, ...);
  int Id() const { return m_Id; }

 private:
  int m_Id;
};

// What the failing call did with the file an ERROR_OS names.
enum class OS_OPERATION {
  kAny,             // the text is chosen by the code alone
  kOpenForReading,  // opening an existing file to read it
  kOpenForWriting,  // opening an existing file to write into it
};

class ERROR_OS : public ERROR_STRING {
 public:
  // The message is chosen by the code (see errors.cpp); the file name (may
  // be empty or null) goes into the texts that name a file. A code without
  // a text of its own gives "The operating system reported error <code>"
  // followed by the system's words for it in brackets ("error 87 (Invalid
  // argument)"), never the number alone.
  ERROR_OS(int code, const char* fileName);
  ERROR_OS(int code, const char16_t* fileName);
  // The failure to open a named file: every text names the file. Access
  // denied says what could not be done ("Can not read from file: %s",
  // "Can not write to file: %s"), where the text by the code alone speaks
  // of writing to a folder; a text that names no file is followed by ": "
  // and the name. The system's words follow in brackets, as for codes
  // without a text of their own: "the path does not exist: a.tif/x.tif (Not
  // a directory)", "Can not read from file: /p/x.tif (Permission denied)".
  // Texts that name the file already (code 2, 32 and those of files that
  // are no regular files) are those of the code alone. An empty name gives
  // the texts of the code alone.
  ERROR_OS(int code, const char* fileName, OS_OPERATION operation);
  int Code() const { return m_Code; }

 private:
  void Build(const char* fileName, OS_OPERATION operation) noexcept;
  // The text of a code without one of its own, with the system's words.
  std::string OsErrorText() const;
  // What an open's failure adds to the text: the name and the system's words.
  std::string FileAndReason(int id, bool withName, const char* name) const;
  int m_Code;
};

class SE_Exception : public ERROR_STRING {
 public:
  // "System error %x at address %x on host %s after %d" and, for known codes,
  // the fault's name.
  SE_Exception(unsigned code, const void* address);
  unsigned Code() const { return m_Code; }

 private:
  unsigned m_Code;
};

// Formats the text and throws ERROR_STRING with it.
[[noreturn]] void throwErrorString(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The failure line of one plate: text, then " in " and the plate's path
// (the name the request gave, never the descriptor it is read through).
// Every reader's lines about a plate take this one form.
std::string inPlateText(const char* text, const char16_t* path);
// Formats the text and throws ERROR_STRING with it as inPlateText makes it.
[[noreturn]] void throwErrorInPlate(const char16_t* path, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// The appended name of a structured-exception code (": Access violation"),
// or null for codes outside the table.
const char* FaultName(unsigned code);
