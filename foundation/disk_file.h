// DISK_FILE: a file of the operating system as an output and input stream,
// with 64-bit offsets. Files are shared for reading and writing with others.
// Failures raise ERROR_OS (with the Windows-numbered code) or ERROR_RES. The
// destructor closes the file and never throws.
#pragma once

#include <cstdint>

#include "foundation/streams.h"

class DISK_FILE : public OUTPUT_STREAM, public INPUT_STREAM {
 public:
  DISK_FILE() = default;
  ~DISK_FILE() override;
  DISK_FILE(const DISK_FILE&) = delete;
  DISK_FILE& operator=(const DISK_FILE&) = delete;

  bool IsOpen() const { return m_Handle >= 0; }
  // Opens an existing file: mode 0 read, 1 write, 2 read and write; raises
  // ERROR_OS with the code, the name and the operation (reading for mode 0,
  // writing otherwise), whose text names the file.
  void Open(const char* name, int mode);
  void OpenW(const char16_t* name, int mode);
  // Creates or empties the file for reading and writing; a failure raises
  // ERROR_OS with an empty name when asked, else returns false.
  virtual bool Create(const char* name, bool raise);
  virtual bool CreateW(const char16_t* name, bool raise);
  // Closes; the file is closed afterwards in every case. A failed close of a
  // file that was created or written raises ERROR_OS with an empty name.
  int Close() override;
  void Flush() override;
  // Raises ERROR_RES 18532 (with an empty name) when fewer bytes were written.
  void Write(const void* bytes, size_t count) override;
  // Count read; 0 at the end or on failure.
  size_t Read(void* buffer, size_t size) override;
  // Raises ERROR_RES 18544 when nothing was read, 18545 when less.
  void ReadExact(void* buffer, size_t count);
  // origin 0 start, 1 current, other end; returns the new position; raises
  // ERROR_OS on failure.
  int64_t Seek(int offset, int origin);
  int64_t Seek64(int64_t offset, int origin);

  int Handle() const { return m_Handle; }

 private:
  int m_Handle = -1;
  int m_Unwritten = 1;  // 0 after Create or any Write
};
