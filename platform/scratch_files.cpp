// Scratch files through mkostemps (exclusive creation, mode 0600) and
// positioned I/O through pread/pwrite.
#include "platform/scratch_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/os_errors.h"

namespace platform {

// E.g. folder "/var/tmp", prefix "swap" and suffix ".bin" give "/var/tmp/swapXXXXXX.bin". An empty
// folder stands for "./".
FileHandle CreateScratchFile(const std::string& folder, const std::string& prefix,
                             const std::string& suffix, std::string* path) {
  std::string name = folder;
  if (name.empty()) name = ".";
  if (name.back() != '/') name += '/';
  name += prefix;
  name += "XXXXXX";
  name += suffix;
  // mkostemps rewrites the X's in place, so it needs a writable, NUL-terminated copy. The suffix
  // length tells it where the X's end.
  std::vector<char> buffer(name.begin(), name.end());
  buffer.push_back('\0');
  // mkostemps opens with O_CREAT | O_EXCL and mode 0600 (before the umask,
  // which can only take bits away).
  const int fd = mkostemps(buffer.data(), int(suffix.size()), O_CLOEXEC);
  if (fd < 0) {
    SetLastErrorFromErrno();
    return kInvalidFile;
  }
  (void)fchmod(fd, S_IRUSR | S_IWUSR);
  // path may be null. When given, it receives the name as mkostemps filled it in.
  if (path != nullptr) path->assign(buffer.data());
  return fd;
}

int64_t ReadAt(FileHandle file, void* buffer, size_t size, int64_t offset) {
  size_t done = 0;
  // Each pread continues at offset + done and leaves the descriptor's own position alone. A return
  // of 0 is the file's end and ends the loop with a short count.
  while (done < size) {
    const ssize_t n =
        pread(file, static_cast<char*>(buffer) + done, size - done, off_t(offset + int64_t(done)));
    if (n < 0) {
      if (errno == EINTR) continue;
      SetLastErrorFromErrno();
      return -1;
    }
    if (n == 0) break;
    done += size_t(n);
  }
  return int64_t(done);
}

int64_t WriteAt(FileHandle file, const void* data, size_t size, int64_t offset) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = pwrite(file, static_cast<const char*>(data) + done, size - done,
                             off_t(offset + int64_t(done)));
    if (n < 0) {
      if (errno == EINTR) continue;
      SetLastErrorFromErrno();
      break;
    }
    // A write that stores nothing is recorded as kErrorDiskFull. The caller sees a failure only as
    // a count below size.
    if (n == 0) {
      SetLastError(kErrorDiskFull);
      break;
    }
    done += size_t(n);
  }
  return int64_t(done);
}

int64_t TotalPhysicalMemory() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || pageSize <= 0) return -1;
  // The values are widened before multiplying so a 32-bit long cannot overflow: 4194304 pages of
  // 4096 bytes give 17179869184.
  return int64_t(pages) * int64_t(pageSize);
}

}  // namespace platform
