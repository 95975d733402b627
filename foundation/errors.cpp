// Message building of the exception classes.
#include "foundation/errors.h"

#include <cstdarg>
#include <cstdint>
#include <cstring>

#include "foundation/library_globals.h"
#include "foundation/messages.h"
#include "foundation/strings.h"
#include "foundation/unicode.h"
#include "foundation/wide_format.h"
#include "platform/os_errors.h"

ERROR_STRING::ERROR_STRING(const char* format, ...) {
  va_list args;
  va_start(args, format);
  FormatNarrowV(m_Message, sizeof m_Message, format, args);
  va_end(args);
}

ERROR_STRING::ERROR_STRING(const char16_t* format, ...) {
  char16_t wide[512];
  va_list args;
  va_start(args, format);
  size_t units = FormatWideV(wide, 512, format, args);
  va_end(args);
  // Cut on whole characters at 511 bytes.
  size_t n = EncodeNarrow(CP_ACP, wide, units, m_Message, sizeof m_Message - 1, nullptr);
  m_Message[n] = 0;
}

ERROR_RES::ERROR_RES(int id, ...) : m_Id(id) {
  char format[256] = "";
  LoadResString(id, format, sizeof format);
  va_list args;
  va_start(args, id);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  FormatNarrowV(m_Message, sizeof m_Message, format, args);
#pragma GCC diagnostic pop
  va_end(args);
}

ERROR_OS::ERROR_OS(int code, const char* fileName) : m_Code(code) {
  Build(fileName, OS_OPERATION::kAny);
}

ERROR_OS::ERROR_OS(int code, const char* fileName, OS_OPERATION operation) : m_Code(code) {
  Build(fileName, operation);
}

ERROR_OS::ERROR_OS(int code, const char16_t* fileName) : m_Code(code) {
  char name[256];
  size_t len = WideLength(fileName);
  size_t n =
      fileName != nullptr ? EncodeNarrow(CP_ACP, fileName, len, name, sizeof name - 1, nullptr) : 0;
  name[n] = 0;
  Build(name, OS_OPERATION::kAny);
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
    if (withName)
      FormatResString(id, m_Message, sizeof m_Message, name);
    else if (id == IDS_OS_ERROR)
      FormatOsError();
    else
      FormatResString(id, m_Message, sizeof m_Message);
    if (opening) AddFileAndReason(id, withName, name);
  } catch (...) {
    // The formatted text is at most 511 characters, so this cannot happen.
    m_Message[0] = 0;
  }
}

void ERROR_OS::AddFileAndReason(int id, bool withName, const char* name) {
  // Codes 2, 32 and those of what is no regular file name the file and say
  // what is wrong already.
  if (withName && id != IDS_CANNOT_READ_FILE && id != IDS_CANNOT_WRITE_FILE) return;
  char more[512];
  if (!withName) {
    FormatNarrow(more, sizeof more, ": %s", name);
    SafeStrCat(m_Message, more, sizeof m_Message, false);
  }
  // The text of a code without one of its own has the system's words.
  if (id == IDS_OS_ERROR) return;
  if (const char* words = platform::SystemErrorText(m_Code)) {
    FormatNarrow(more, sizeof more, " (%s)", words);
    SafeStrCat(m_Message, more, sizeof m_Message, false);
  }
}

void ERROR_OS::FormatOsError() {
  // A code without a text of its own: the number alone tells the caller
  // nothing, so the system's words follow it.
  FormatResString(IDS_OS_ERROR, m_Message, sizeof m_Message, m_Code);
  const char* words =
      m_Code == platform::kErrorSuccess ? "no reason recorded" : platform::SystemErrorText(m_Code);
  char reason[160];
  FormatNarrow(reason, sizeof reason, " (%s)", words != nullptr ? words : "no description known");
  SafeStrCat(m_Message, reason, sizeof m_Message, false);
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
  // Addresses are 64-bit here: printed in full with %lx.
  FormatNarrow(m_Message, sizeof m_Message, "System error %x at address %lx on host %s after %d",
               code, static_cast<unsigned long>(reinterpret_cast<uintptr_t>(address)),
               g_ComputerName, 0);
  if (const char* name = FaultName(code)) SafeStrCat(m_Message, name, sizeof m_Message, false);
}

std::string inPlateText(const char* text, const char16_t* path) {
  return std::string(text) + " in " + WideToAnsi(path != nullptr ? path : u"");
}

void throwErrorInPlate(const char16_t* path, const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  FormatNarrowV(text, sizeof text, format, args);
  va_end(args);
  throw ERROR_STRING("%s", inPlateText(text, path).c_str());
}

void throwErrorString(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  FormatNarrowV(text, sizeof text, format, args);
  va_end(args);
  throw ERROR_STRING("%s", text);
}
