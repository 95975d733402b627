// Temporary files beside a target.
#include "platform/temp_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "platform/os_errors.h"

namespace platform {

// Names take the form "<target>.<pid>.<count>.tmp", e.g. "/d/a.ini.4321.7.tmp". The counter is
// shared by all threads. With O_EXCL an existing name fails with EEXIST and the next count is
// tried, up to 100 times before kErrorAlreadyExists. Target's bits are copied only when target is
// a regular file.
FileHandle CreateFileBeside(const char* target, std::string* path) {
  static std::atomic<unsigned> counter{0};
  struct stat st {};
  bool haveMode = stat(target, &st) == 0 && S_ISREG(st.st_mode);
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, ".%ld.%u.tmp", static_cast<long>(getpid()),
                  counter.fetch_add(1, std::memory_order_relaxed));
    std::string name = std::string(target) + suffix;
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      SetLastErrorFromErrno();
      return kInvalidFile;
    }
    // Best effort: a file owned by someone else keeps the default mode.
    if (haveMode) (void)fchmod(fd, st.st_mode & 07777);
    *path = name;
    return fd;
  }
  SetLastError(kErrorAlreadyExists);
  return kInvalidFile;
}

bool SyncFolderOf(const char* path) {
  std::string folder(path);
  size_t slash = folder.rfind('/');
  // No slash means the current folder and a slash only at the start means the root. So "a.txt"
  // gives ".", "/a.txt" gives "/", and "/d/a.txt" gives "/d".
  folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : folder.substr(0, slash));
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    SetLastErrorFromErrno();
    return false;
  }
  // fsync on the folder's descriptor writes its entries to disk, such as a name changed by rename.
  bool ok = fsync(fd) == 0;
  if (!ok) SetLastErrorFromErrno();
  close(fd);
  return ok;
}

}  // namespace platform
