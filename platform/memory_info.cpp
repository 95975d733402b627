// /proc/meminfo, /proc/self/status and RLIMIT_AS, read into stack buffers.
#include "platform/memory_info.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace platform {

namespace {

// Reads the first bytes of a /proc file into buffer (terminated); false on
// failure. No allocation.
bool ReadProcFile(const char* path, char* buffer, size_t size) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  size_t used = 0;
  // One byte is kept for the terminator, so a longer file is cut to size minus one bytes (4095
  // here).
  while (used + 1 < size) {
    ssize_t n = read(fd, buffer + used, size - 1 - used);
    if (n < 0) {
      // A read interrupted by a signal is retried; any other error keeps what was read so far.
      if (errno == EINTR) continue;
      break;
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  close(fd);
  buffer[used] = '\0';
  // An empty file counts as a failure.
  return used > 0;
}

// The value in kB of the line "<key>: <number> kB", as bytes; -1 when absent.
int64_t FieldBytes(const char* text, const char* key) {
  size_t keyLen = std::strlen(key);
  for (const char* p = text; p != nullptr && *p != '\0';) {
    // The key must start a line and be followed directly by ':', so a longer name that begins with
    // the key does not match.
    if (std::strncmp(p, key, keyLen) == 0 && p[keyLen] == ':') {
      const char* q = p + keyLen + 1;
      while (*q == ' ' || *q == '\t') ++q;
      int64_t value = 0;
      bool any = false;
      // Once the value reaches the bound, further digits are left unread, which keeps the later
      // multiplication by 1024 small.
      while (*q >= '0' && *q <= '9' && value < (INT64_MAX / 10 - 9) / 1024) {
        value = value * 10 + (*q - '0');
        ++q;
        any = true;
      }
      // For example "MemAvailable:   2048 kB" gives 2097152; a key with no digits gives -1.
      return any ? value * 1024 : -1;
    }
    p = std::strchr(p, '\n');
    if (p != nullptr) ++p;
  }
  return -1;
}

}  // namespace

void MemoryStatus(int64_t* availablePhysical, int64_t* availableVirtual) {
  char info[4096];
  int64_t physical = -1, swapFree = -1;
  if (ReadProcFile("/proc/meminfo", info, sizeof info)) {
    physical = FieldBytes(info, "MemAvailable");
    swapFree = FieldBytes(info, "SwapFree");
  }
  int64_t virt = -1;
  rlimit limit{};
  // With a finite RLIMIT_AS, the virtual figure is the limit minus VmSize, floored at 0. For
  // example 8 GiB minus 3 GiB gives 5 GiB. When VmSize is unreadable, the figure stays -1.
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    char status[4096];
    int64_t size = ReadProcFile("/proc/self/status", status, sizeof status)
                       ? FieldBytes(status, "VmSize")
                       : -1;
    if (size >= 0) {
      int64_t cap = static_cast<int64_t>(limit.rlim_cur);
      virt = cap > size ? cap - size : 0;
    }
  } else if (physical >= 0) {
    virt = physical + (swapFree > 0 ? swapFree : 0);
  }
  // A null output pointer is skipped.
  if (availablePhysical != nullptr) *availablePhysical = physical;
  if (availableVirtual != nullptr) *availableVirtual = virt;
}

}  // namespace platform
