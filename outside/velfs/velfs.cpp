// velfs stand-in: fopen with UTF-8 paths and lexical absolute paths.
#include "outside/velfs/velfs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Opens path for reading as a stream. The open never waits (O_NONBLOCK,
// cleared again afterwards) and what it opened must be a regular file
// (fstat on the descriptor): a FIFO put in the file's place would otherwise
// keep the open waiting for a writer. Null (errno set) when refused.
std::FILE* OpenRegularForReading(const char* path) {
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

}  // namespace

FILE* fopen_utf8(const char* path, const char* mode) {
  if (!path || !*path || !mode || !*mode) return nullptr;
  // Reading opens only regular files, and never waits.
  if (std::strcmp(mode, "rb") == 0 || std::strcmp(mode, "r") == 0)
    return OpenRegularForReading(path);
  return fopen64(path, mode);
}

int GetFullPathName_utf8(const char* path, char* fullPath, size_t size) {
  if (!path || !*path || !fullPath || size == 0) return 0;
  std::string joined;
  if (path[0] != '/') {
    std::vector<char> cwd(4096);
    if (!getcwd(cwd.data(), cwd.size())) return 0;
    joined = cwd.data();
    joined += '/';
  }
  joined += path;

  // Split on '/', dropping empty parts and ".", letting ".." remove one part
  // (".." at the root stays at the root).
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= joined.size()) {
    size_t end = joined.find('/', start);
    if (end == std::string::npos) end = joined.size();
    std::string part = joined.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out;
  for (const std::string& part : parts) out += "/" + part;
  if (out.empty()) out = "/";
  if (out.size() + 1 > size || out.size() > 0x7fffffff) return 0;
  memcpy(fullPath, out.c_str(), out.size() + 1);
  return static_cast<int>(out.size());
}
