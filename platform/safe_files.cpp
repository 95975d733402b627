// O_NOFOLLOW opens, bounded whole-file reads and write-then-rename.
#include "platform/safe_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/os_errors.h"

namespace platform {

// O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link, while links in
// earlier parts are still followed. With O_APPEND every write lands at the current end of the
// file. For a new file, 0666 is reduced by the umask. The descriptor itself is the returned
// handle.
FileHandle OpenAppendNoFollow(const char* path, bool empty) {
  int flags = O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC;
  if (empty) flags |= O_TRUNC;
  int fd = open(path, flags, 0666);
  if (fd < 0) SetLastErrorFromErrno();
  return fd;
}

// Returns kRead with *data holding exactly the bytes read. kTooLarge means fstat reported more
// than maxBytes, kMissing means the file or its folder is absent, and anything else is kFailed.
// *data is left empty on every outcome but kRead.
ReadResult ReadWholeFile(const char* path, size_t maxBytes, std::string* data) {
  data->clear();
  // A folder, FIFO, device or socket is refused (OpenFile), never waited on.
  const int fd = OpenFile(path, 0);
  if (fd < 0) {
    const int code = LastError();
    return code == kErrorFileNotFound || code == kErrorPathNotFound ? ReadResult::kMissing
                                                                    : ReadResult::kFailed;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    SetLastErrorFromErrno();
    close(fd);
    return ReadResult::kFailed;
  }
  // The cap is checked against the size seen at open, so with maxBytes 1000 a 1001-byte file gives
  // kTooLarge without a single read.
  if (static_cast<uint64_t>(st.st_size) > maxBytes) {
    close(fd);
    return ReadResult::kTooLarge;
  }
  data->resize(static_cast<size_t>(st.st_size));
  size_t used = 0;
  // The file may grow or shrink while it is read: read up to maxBytes.
  for (;;) {
    // When the buffer is full it grows by 4096 bytes, capped at maxBytes, so one more read can see
    // either the end or new data. E.g. size 10000 and maxBytes 12000: after 10000 bytes the buffer
    // grows to 12000, the next read returns 0, and the result is cut back to 10000. A file that
    // grows past maxBytes stops at maxBytes bytes.
    if (used == data->size()) {
      if (data->size() >= maxBytes) break;
      data->resize(data->size() + 4096 < maxBytes ? data->size() + 4096 : maxBytes);
    }
    ssize_t n = read(fd, &(*data)[used], data->size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      SetLastErrorFromErrno();
      close(fd);
      data->clear();
      return ReadResult::kFailed;
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  close(fd);
  data->resize(used);
  return ReadResult::kRead;
}

namespace {

// Gives the process umask from the Umask line of /proc/self/status. It gives 022 when the file
// cannot be read or has no such line.
mode_t ProcessUmask() {
  // Reading the umask through umask() would change it for a moment for
  // every thread; /proc holds it since Linux 4.7.
  char buffer[4096];
  int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ssize_t n = read(fd, buffer, sizeof buffer - 1);
    close(fd);
    if (n > 0) {
      buffer[n] = '\0';
      if (const char* p = std::strstr(buffer, "\nUmask:")) {
        // p + 7 skips the seven characters of "\nUmask:". strtoul then skips the blanks and reads
        // octal, so "Umask:\t0027" gives 027.
        return static_cast<mode_t>(std::strtoul(p + 7, nullptr, 8)) & 0777;
      }
    }
  }
  return 022;
}

}  // namespace

// A symbolic link is resolved first, so the rename lands on the link's target and the link stays
// in place. For a dangling link, target remains the link's own path, so the link itself is
// replaced by the new file.
bool ReplaceFileContents(const char* path, const void* data, size_t size) {
  std::string target = path;
  struct stat st {};
  bool exists = lstat(path, &st) == 0;
  if (exists && S_ISLNK(st.st_mode)) {
    char resolved[PATH_MAX];
    if (realpath(path, resolved) != nullptr) {
      target = resolved;
      exists = stat(resolved, &st) == 0;
    } else {
      exists = false;  // a dangling link: replaced by the new file
    }
  }
  // An existing file's bits are copied, set-id and sticky bits included. A new file under umask
  // 022 gets 0644.
  mode_t mode = exists ? (st.st_mode & 07777) : (0666 & ~ProcessUmask());

  size_t slash = target.rfind('/');
  // The temporary file goes in the target's own folder so the rename stays within one file system.
  // E.g. "/a/b.txt" gives "/a/.b.txt.XXXXXX" and a bare "b.txt" gives "./.b.txt.XXXXXX".
  std::string folder = slash == std::string::npos ? std::string(".") : target.substr(0, slash);
  std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string temp = folder + "/." + name + ".XXXXXX";  // folder "" is the root
  // mkostemp fills in the X's of temp in place, so temp then holds the real name used by rename
  // and unlink.
  int fd = mkostemp(&temp[0], O_CLOEXEC);
  if (fd < 0) {
    SetLastErrorFromErrno();
    return false;
  }
  const char* p = static_cast<const char*>(data);
  size_t done = 0;
  bool ok = true;
  while (done < size) {
    ssize_t n = write(fd, p + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    // A write that stores nothing is reported as a full disk instead of being retried without end.
    if (n == 0) {
      errno = ENOSPC;
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  // The mode is set and the data synced before the rename, so the file that appears under target
  // already has its final bits and contents on disk.
  if (ok && fchmod(fd, mode) != 0) ok = false;
  if (ok && fsync(fd) != 0) ok = false;
  if (!ok) SetLastErrorFromErrno();
  if (close(fd) != 0 && ok) {
    SetLastErrorFromErrno();
    ok = false;
  }
  if (ok && rename(temp.c_str(), target.c_str()) != 0) {
    SetLastErrorFromErrno();
    ok = false;
  }
  // On any failure the temporary file is removed and target is left as it was.
  if (!ok) unlink(temp.c_str());
  return ok;
}

}  // namespace platform
