// Message building of the exception classes.
#include "foundation/errors.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/library_globals.h"
#include "foundation/messages.h"
#include "foundation/strings.h"
#include "foundation/unicode.h"
#include "foundation/wide_format.h"
#include "platform/os_errors.h"
#include "platform/text_codec.h"

void ERROR_STRING::SetText(const char* text, size_t length) noexcept {
  const size_t keep =
      length < sizeof m_Message ? length : Utf8CutPoint(text, length, sizeof m_Message - 1);
  std::memcpy(m_Message, text, keep);
  m_Message[keep] = 0;
  m_Whole.reset();
  if (keep == length) return;
  try {
    m_Whole = std::make_shared<const std::string>(text, length);
  } catch (...) {
    // Out of memory: the first 511 bytes are the message.
  }
}

void ERROR_STRING::AppendText(const std::string& text) noexcept {
  try {
    SetText(std::string(what()) + text);
  } catch (...) {
    // Out of memory: the message stays as it was.
  }
}

ERROR_STRING::ERROR_STRING(const char* format, ...) {
  va_list args;
  va_start(args, format);
  try {
    SetText(FormatNarrowTextV(format, args));
  } catch (...) {
    // Out of memory: the text formatted into the object alone.
    va_end(args);
    va_start(args, format);
    FormatNarrowV(m_Message, sizeof m_Message, format, args);
  }
  va_end(args);
}

namespace {

// Appends the UTF-8 form of cp to dest (used bytes of size) when it fits
// whole; false when it does not.
bool PutChar(char* dest, size_t size, size_t* used, char32_t cp) {
  char bytes[4];
  const size_t n = platform::EncodeUtf8(cp, bytes);
  if (*used + n + 1 > size) return false;
  std::memcpy(dest + *used, bytes, n);
  *used += n;
  dest[*used] = 0;
  return true;
}

// The wide printf rules of wide_format.h, formatted without the heap into
// dest (size bytes of UTF-8, cut on a whole character): texts (%s, %c wide;
// %S, %hs, %C, %hc narrow) are copied without their width or precision, the
// numeric conversions go through snprintf on the stack. For a failure text
// built while memory is out; returns the bytes written.
size_t FormatWideOnStack(char* dest, size_t size, const char16_t* format, va_list args) {
  // A copy of our own: a va_list parameter cannot be handed on by address.
  va_list ap;
  va_copy(ap, args);
  size_t used = 0;
  dest[0] = 0;
  const char16_t* p = format != nullptr ? format : u"";
  auto putWide = [&](const char16_t* text) {
    for (size_t i = 0, n = std::char_traits<char16_t>::length(text); i < n;) {
      char32_t cp;
      i += platform::DecodeUtf16Char(text + i, n - i, &cp);
      if (!PutChar(dest, size, &used, cp)) return false;
    }
    return true;
  };
  auto putNarrow = [&](const char* text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    for (size_t i = 0, n = std::strlen(text); i < n;) {
      char32_t cp;
      i += platform::DecodeNarrowChar(bytes + i, n - i, platform::Cp1252Gaps::kC1Control, &cp);
      if (!PutChar(dest, size, &used, cp)) return false;
    }
    return true;
  };
  while (*p != 0) {
    if (*p != u'%' || p[1] == u'%') {
      char32_t cp;
      p += *p == u'%' ? 1 : 0;
      p += platform::DecodeUtf16Char(p, p[1] != 0 ? 2 : 1, &cp);
      if (!PutChar(dest, size, &used, cp)) break;
      continue;
    }
    // A conversion: flags, width, precision, length, conversion.
    char spec[40] = "%";
    size_t s = 1;
    auto add = [&](char c) {
      if (s + 1 < sizeof spec) spec[s++] = c, spec[s] = 0;
    };
    ++p;
    while (*p == u'-' || *p == u'+' || *p == u' ' || *p == u'#' || *p == u'0')
      add(static_cast<char>(*p++));
    for (int part = 0; part < 2; ++part) {
      if (part == 1) {
        if (*p != u'.') break;
        add('.');
        ++p;
      }
      if (*p == u'*') {
        int value = va_arg(ap, int);
        char digits[16];
        std::snprintf(digits, sizeof digits, "%d", value < 0 ? 0 : value > 100 ? 100 : value);
        for (const char* d = digits; *d != 0; ++d) add(*d);
        ++p;
      } else {
        int value = 0;
        bool any = false;
        while (*p >= u'0' && *p <= u'9') value = value * 10 + (*p++ - u'0'), any = true;
        if (any) {
          char digits[16];
          std::snprintf(digits, sizeof digits, "%d", value > 100 ? 100 : value);
          for (const char* d = digits; *d != 0; ++d) add(*d);
        }
      }
    }
    char length[4] = "";
    if (p[0] == u'I' && p[1] == u'6' && p[2] == u'4') {
      std::strcpy(length, "ll"), p += 3;
    } else if (p[0] == u'I' && p[1] == u'3' && p[2] == u'2') {
      p += 3;
    } else if (p[0] == u'I') {
      std::strcpy(length, "z"), ++p;
    } else if (p[0] == u'w') {
      std::strcpy(length, "l"), ++p;
    } else {
      size_t n = 0;
      while ((*p == u'h' || *p == u'l' || *p == u'L' || *p == u'z' || *p == u'j' || *p == u't') &&
             n + 1 < sizeof length)
        length[n++] = static_cast<char>(*p++), length[n] = 0;
    }
    const char16_t conv = *p;
    if (conv == 0) break;
    ++p;
    const bool narrowArg = (conv == u'S' || conv == u'C') ? std::strcmp(length, "l") != 0
                                                          : std::strcmp(length, "h") == 0;
    bool fits = true;
    if (conv == u's' || conv == u'S') {
      if (narrowArg) {
        const char* text = va_arg(ap, const char*);
        fits = putNarrow(text != nullptr ? text : "(null)");
      } else {
        const char16_t* text = va_arg(ap, const char16_t*);
        fits = putWide(text != nullptr ? text : u"(null)");
      }
    } else if (conv == u'c' || conv == u'C') {
      const int c = va_arg(ap, int);
      const char narrow[2] = {static_cast<char>(c), 0};
      const char16_t wide[2] = {static_cast<char16_t>(c), 0};
      fits = narrowArg ? putNarrow(narrow) : putWide(wide);
    } else {
      char buffer[256];
      const int n = FormatNumericArg(spec, length, conv, &ap, buffer, sizeof buffer);
      if (n > 0) fits = putNarrow(buffer);
    }
    if (!fits) break;
  }
  va_end(ap);
  return used;
}

}  // namespace

ERROR_STRING::ERROR_STRING(const char16_t* format, ...) {
  m_Message[0] = 0;
  va_list args;
  va_start(args, format);
  try {
    const std::u16string wide = FormatWideText(format, args);
    SetText(WideToAnsi(wide.c_str()));
  } catch (...) {
    // Out of memory: the text formatted into the object alone, as the
    // narrow form does.
    va_end(args);
    va_start(args, format);
    FormatWideOnStack(m_Message, sizeof m_Message, format, args);
  }
  va_end(args);
}

ERROR_RES::ERROR_RES(int id, ...) : m_Id(id) {
  va_list args;
  va_start(args, id);
  try {
    SetText(FormatResTextV(id, args));
  } catch (...) {
    // Out of memory: the built-in text (no heap needed) formatted into the
    // object alone.
    va_end(args);
    va_start(args, id);
    if (const char* format = BuiltInMessage(id)) {
      char text[512];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
      const size_t n = FormatNarrowV(text, sizeof text, format, args);
#pragma GCC diagnostic pop
      SetText(text, n);
    }
  }
  va_end(args);
}

ERROR_OS::ERROR_OS(int code, const char* fileName) : m_Code(code) {
  Build(fileName, OS_OPERATION::kAny);
}

ERROR_OS::ERROR_OS(int code, const char* fileName, OS_OPERATION operation) : m_Code(code) {
  Build(fileName, operation);
}

ERROR_OS::ERROR_OS(int code, const char16_t* fileName) : m_Code(code) {
  try {
    Build(WideToAnsi(fileName != nullptr ? fileName : u"").c_str(), OS_OPERATION::kAny);
  } catch (...) {
    // Out of memory: the text of the code alone.
    Build("", OS_OPERATION::kAny);
  }
}

void ERROR_OS::Build(const char* fileName, OS_OPERATION operation) noexcept {
  const char* name = fileName != nullptr ? fileName : "";
  // Opening a named file: the text names it and what failed.
  const bool opening = operation != OS_OPERATION::kAny && name[0] != 0;
  int id;
  bool withName = false;
  switch (m_Code) {
    case 2:
      id = IDS_CANNOT_FIND_FILE, withName = true;
      break;
    case 3:
      id = IDS_PATH_NOT_FOUND;
      break;
    case 4:
      id = IDS_TOO_MANY_OPEN_FILES;
      break;
    case 5:
      // 18508 speaks of writing to a folder: an open says what it could not do.
      if (opening) {
        id = operation == OS_OPERATION::kOpenForReading ? IDS_CANNOT_READ_FILE
                                                        : IDS_CANNOT_WRITE_FILE;
        withName = true;
      } else {
        id = IDS_NO_WRITE_RIGHTS;
      }
      break;
    case 8:
      id = IDS_INSUFFICIENT_MEMORY;
      break;
    case 15:
      id = IDS_INVALID_DRIVE;
      break;
    case 19:
      id = IDS_WRITE_PROTECTED;
      break;
    case 20:
      id = IDS_BAD_UNIT;
      break;
    case 21:
      id = IDS_NOT_READY;
      break;
    case 23:
      id = IDS_DISK_FAILED_CRC;
      break;
    case 25:
      id = IDS_DISK_FAILED_SEEK;
      break;
    case 27:
      id = IDS_DISK_FAILED_SECTOR;
      break;
    case 29:
      id = IDS_DISK_FAILED_WRITE;
      break;
    case 30:
      id = IDS_DISK_FAILED_READ;
      break;
    case 31:
      id = IDS_DISK_FAILED_GENERAL;
      break;
    case 32:
      id = IDS_FILE_IN_USE, withName = true;
      break;
    case 1326:
      id = IDS_LOGON_FAILURE;
      break;
    case platform::kErrorIsFolder:
      id = IDS_IS_FOLDER, withName = true;
      break;
    case platform::kErrorIsFifo:
      id = IDS_IS_FIFO, withName = true;
      break;
    case platform::kErrorIsCharacterDevice:
      id = IDS_IS_CHARACTER_DEVICE, withName = true;
      break;
    case platform::kErrorIsBlockDevice:
      id = IDS_IS_BLOCK_DEVICE, withName = true;
      break;
    case platform::kErrorIsSocket:
      id = IDS_IS_SOCKET, withName = true;
      break;
    case platform::kErrorNotRegularFile:
      id = IDS_NOT_REGULAR_FILE, withName = true;
      break;
    default:
      id = IDS_OS_ERROR;
      break;
  }
  try {
    std::string text;
    if (withName)
      text = FormatResText(id, name);
    else if (id == IDS_OS_ERROR)
      text = OsErrorText();
    else
      text = FormatResText(id);
    if (opening) text += FileAndReason(id, withName, name);
    SetText(text);
  } catch (...) {
    // Out of memory: the built-in text of the code with the file's name,
    // formatted on the stack (no heap needed) and cut on a whole character
    // where it passes the object's room, so the cause is kept.
    char text[512];
    size_t n = 0;
    const char* format = BuiltInMessage(id);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    if (format == nullptr)
      n = FormatNarrow(text, sizeof text, "%s", "Not enough memory");
    else if (id == IDS_OS_ERROR)
      n = FormatNarrow(text, sizeof text, format, m_Code);
    else if (withName)
      n = FormatNarrow(text, sizeof text, format, name);
    else
      n = FormatNarrow(text, sizeof text, "%s", format);
#pragma GCC diagnostic pop
    if (opening && !withName && n + 1 < sizeof text)
      n += FormatNarrow(text + n, sizeof text - n, ": %s", name);
    SetText(text, n);
  }
}

std::string ERROR_OS::FileAndReason(int id, bool withName, const char* name) const {
  // Codes 2, 32 and those of what is no regular file name the file and say
  // what is wrong already.
  if (withName && id != IDS_CANNOT_READ_FILE && id != IDS_CANNOT_WRITE_FILE) return {};
  std::string more;
  if (!withName) more = std::string(": ") + name;
  // The text of a code without one of its own has the system's words.
  if (id == IDS_OS_ERROR) return more;
  if (const char* words = platform::SystemErrorText(m_Code))
    more += std::string(" (") + words + ")";
  return more;
}

std::string ERROR_OS::OsErrorText() const {
  // A code without a text of its own: the number alone tells the caller
  // nothing, so the system's words follow it.
  const char* words =
      m_Code == platform::kErrorSuccess ? "no reason recorded" : platform::SystemErrorText(m_Code);
  return FormatResText(IDS_OS_ERROR, m_Code) + " (" +
         (words != nullptr ? words : "no description known") + ")";
}

const char* FaultName(unsigned code) {
  switch (code) {
    case 0x80000001u:
      return ": Guard page";
    case 0x80000002u:
      return ": Misalignment";
    case 0x80000003u:
      return ": Breakpoint";
    case 0x80000004u:
      return ": Single step";
    case 0xC0000005u:
      return ": Access violation";
    case 0xC0000006u:
      return ": In page error";
    case 0xC0000008u:
      return ": Invalid Handle";
    case 0xC000001Du:
      return ": Illegal instruction";
    case 0xC0000025u:
      return ": Non-continuable exception";
    case 0xC0000026u:
      return ": Invalid disposition";
    case 0xC000008Cu:
      return ": Array bounds exceeded";
    case 0xC000008Du:
      return ": Denormalized floating point operand";
    case 0xC000008Eu:
      return ": Floating point division with zero";
    case 0xC000008Fu:
      return ": Inexact result";
    case 0xC0000090u:
      return ": Invalid floating point operation";
    case 0xC0000091u:
      return ": Floating point overflow";
    case 0xC0000092u:
      return ": Floating point stack check";
    case 0xC0000093u:
      return ": Floating point underflow";
    case 0xC0000094u:
      return ": Integer division by zero";
    case 0xC0000095u:
      return ": Integer overflow";
    case 0xC0000096u:
      return ": Privileged instruction";
    case 0xC00000FDu:
      return ": Stack overflow";
    default:
      return nullptr;
  }
}

SE_Exception::SE_Exception(unsigned code, const void* address) : m_Code(code) {
  // Addresses are 64-bit here: printed in full with %lx. Short: formatted
  // into the object, since a fault may come with the heap in any state.
  char text[512];
  size_t n = FormatNarrow(text, sizeof text, "System error %x at address %lx on host %s after %d",
                          code, static_cast<unsigned long>(reinterpret_cast<uintptr_t>(address)),
                          g_ComputerName, 0);
  if (const char* name = FaultName(code)) {
    SafeStrCat(text, name, sizeof text, false);
    n = std::strlen(text);
  }
  SetText(text, n);
}

std::string inPlateText(const char* text, const char16_t* path) {
  return std::string(text) + " in " + WideToAnsi(path != nullptr ? path : u"");
}

void throwErrorInPlate(const char16_t* path, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatNarrowTextV(format, args);
  va_end(args);
  throw ERROR_STRING("%s", inPlateText(text.c_str(), path).c_str());
}

void throwErrorString(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatNarrowTextV(format, args);
  va_end(args);
  throw ERROR_STRING("%s", text.c_str());
}
