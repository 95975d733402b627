// Private scratch files (such as the image cache's swap files) and
// positioned reads and writes with 64-bit offsets. Failures return -1 or
// kInvalidFile and record a Windows error number (platform/os_errors.h).
// Any thread may call these; a descriptor may be used by several threads at
// once through ReadAt/WriteAt (they do not move a shared position).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/files.h"

namespace platform {

// Creates a new file "<folder>/<prefix>XXXXXX<suffix>" exclusively (an
// existing name, or a link planted under it, is never opened), readable and
// writable by this user only (mode 0600), open for reading and writing and
// not inherited by child programs. Sets *path and returns the handle, or
// returns kInvalidFile. folder may or may not end in '/'.
FileHandle CreateScratchFile(const std::string& folder, const std::string& prefix,
                             const std::string& suffix, std::string* path);

// Reads size bytes at offset; returns the count read, below size only at
// the file's end, -1 on failure. Interrupted calls are retried.
int64_t ReadAt(FileHandle file, void* buffer, size_t size, int64_t offset);
// Writes size bytes at offset; returns the count written, below size only
// on failure (LastError set).
int64_t WriteAt(FileHandle file, const void* data, size_t size, int64_t offset);

// The machine's total physical memory in bytes, -1 when unknown.
int64_t TotalPhysicalMemory();

}  // namespace platform
