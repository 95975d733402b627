// Files over the platform's descriptors.
#include "foundation/disk_file.h"

#include <string>

#include "foundation/errors.h"
#include "foundation/messages.h"
#include "foundation/unicode.h"
#include "platform/files.h"
#include "platform/os_errors.h"

// Wraps a platform descriptor as a stream; a negative m_Handle means no file. Open and Create
// close any previous file first. m_Unwritten decides whether Close reports a failed close: Open
// sets it, while Create and every nonempty Write clear it. Reads return counts, ReadExact loops
// over Read, and Write, Flush and Seek64 turn platform failures into exceptions.
DISK_FILE::~DISK_FILE() {
  try {
    Close();
  } catch (...) {
    // A destructor never throws; the descriptor is released by Close.
  }
}

void DISK_FILE::Open(const char* name, int mode) {
  Close();
  // An opened file counts as unwritten until its first Write, so a failed close raises nothing.
  m_Unwritten = 1;
  m_Handle = platform::OpenFile(name != nullptr ? name : "", mode);
  if (m_Handle < 0)
    throw ERROR_OS(platform::LastError(), name,
                   mode == 0 ? OS_OPERATION::kOpenForReading : OS_OPERATION::kOpenForWriting);
}

void DISK_FILE::OpenW(const char16_t* name, int mode) {
  std::string narrow = WideToAnsi(name != nullptr ? name : u"");
  Open(narrow.c_str(), mode);
}

bool DISK_FILE::Create(const char* name, bool raise) {
  Close();
  m_Handle = platform::CreateFile(name != nullptr ? name : "");
  if (m_Handle < 0) {
    if (raise) throw ERROR_OS(platform::LastError(), "");
    return false;
  }
  m_Unwritten = 0;
  return true;
}

bool DISK_FILE::CreateW(const char16_t* name, bool raise) {
  std::string narrow = WideToAnsi(name != nullptr ? name : u"");
  return Create(narrow.c_str(), raise);
}

int DISK_FILE::Close() {
  if (m_Handle < 0) return 0;
  int handle = m_Handle;
  // The descriptor is released even when close reports a failure; keeping
  // it would close a number that may by then belong to another file.
  m_Handle = -1;
  if (!platform::CloseFile(handle) && m_Unwritten == 0) throw ERROR_OS(platform::LastError(), "");
  return 0;
}

void DISK_FILE::Flush() {
  if (!platform::FlushFile(m_Handle)) throw ERROR_OS(platform::LastError(), "");
}

void DISK_FILE::Write(const void* bytes, size_t count) {
  if (count == 0) return;
  int64_t written = platform::WriteFile(m_Handle, bytes, count);
  // Cleared before the check, so even a short write makes a later failed close raise.
  m_Unwritten = 0;
  if (written < 0 || static_cast<size_t>(written) < count)
    throw ERROR_RES(IDS_CANNOT_WRITE_FILE, "");
}

size_t DISK_FILE::Read(void* buffer, size_t size) {
  if (size == 0) return 0;
  int64_t n = platform::ReadFile(m_Handle, buffer, size);
  // A failure (negative result) reads as 0, the same as end of file.
  return n > 0 ? static_cast<size_t>(n) : 0;
}

void DISK_FILE::ReadExact(void* buffer, size_t count) {
  auto* out = static_cast<unsigned char*>(buffer);
  size_t n = 0;
  while (n < count) {
    size_t got = Read(out + n, count - n);
    // A 0 from Read means end or failure and stops the loop; a partial read asks again for the
    // rest.
    if (got == 0) break;
    n += got;
  }
  // For example, count 8 with 3 bytes left gives n 3 and IDS_NOT_ENOUGH_DATA; at end of file n is
  // 0 and IDS_NO_DATA.
  if (n == 0 && count > 0) throw ERROR_RES(IDS_NO_DATA);
  if (n < count) throw ERROR_RES(IDS_NOT_ENOUGH_DATA);
}

int64_t DISK_FILE::Seek(int offset, int origin) { return Seek64(offset, origin); }

int64_t DISK_FILE::Seek64(int64_t offset, int origin) {
  int64_t pos = platform::SeekFile(m_Handle, offset, origin);
  if (pos < 0) throw ERROR_OS(platform::LastError(), "");
  return pos;
}
