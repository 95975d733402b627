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

// The stream, or null with errno set by this call: the open's own code, or
// EINVAL for what is no regular file (never a code left from before).
inline std::FILE* OpenRegularStream(const char* path) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return nullptr;
  struct stat st {};
  std::FILE* stream = nullptr;
  int err = 0;
  if (fstat(fd, &st) != 0) {
    err = errno;
  } else if (!S_ISREG(st.st_mode)) {
    err = EINVAL;
  } else {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
      err = errno;
    } else {
      stream = fdopen(fd, "rb");
      if (stream == nullptr) err = errno;
    }
  }
  if (stream == nullptr) {
    close(fd);
    errno = err != 0 ? err : EINVAL;
  }
  return stream;
}

}  // namespace platform
