// OpenRegularStream: opens a file for reading as a stdio stream, never
// waiting and only when it is a regular file.
//
// The open is non-blocking (the flag is cleared again afterwards) and what
// it opened must be a regular file (fstat on the descriptor): a FIFO put in
// the file's place would otherwise keep the open waiting for a writer.
//
// Header-only, so that the outside stand-ins (shared libraries that link
// nothing of ours) and the job reader share the one rule. Any thread may
// call it.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace platform {

// The stream, or null with errno set (EINVAL for what is no regular file).
inline std::FILE* OpenRegularStream(const char* path) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return nullptr;
  struct stat st {};
  const int flags = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? fcntl(fd, F_GETFL) : -1;
  std::FILE* stream = nullptr;
  if (flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) stream = fdopen(fd, "rb");
  if (stream == nullptr) {
    const int err = flags < 0 && errno == 0 ? EINVAL : errno;
    close(fd);
    errno = err != 0 ? err : EINVAL;
  }
  return stream;
}

}  // namespace platform
