// POSIX file calls: open/read/write with O_CLOEXEC and 64-bit offsets.
#include "platform/files.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/os_errors.h"

namespace platform {

namespace {

// Atomic, so a test can set or clear the hook while other threads are opening files.
std::atomic<void (*)(const char*)> s_OpenFileTestHook{nullptr};

// The code refusing a file of this mode; 0 for a regular file.
int NotRegularModeError(mode_t mode) {
  if (S_ISREG(mode)) return 0;
  if (S_ISDIR(mode)) return kErrorIsFolder;
  if (S_ISFIFO(mode)) return kErrorIsFifo;
  if (S_ISCHR(mode)) return kErrorIsCharacterDevice;
  if (S_ISBLK(mode)) return kErrorIsBlockDevice;
  if (S_ISSOCK(mode)) return kErrorIsSocket;
  return kErrorNotRegularFile;
}

}  // namespace

int NotRegularFileError(const char* path) {
  struct stat st {};
  // A null path or a failed stat yields 0, so the caller goes on to open the path and reports the
  // system's own error.
  if (path == nullptr || stat(path, &st) != 0) return 0;
  return NotRegularModeError(st.st_mode);
}

void SetOpenFileTestHook(void (*hook)(const char* path)) { s_OpenFileTestHook.store(hook); }

FileHandle OpenFile(const char* path, int access) {
  // A path that names no regular file is not even opened: opening a device
  // may act on it.
  if (const int refused = NotRegularFileError(path); refused != 0) {
    SetLastError(refused);
    return kInvalidFile;
  }
  if (auto hook = s_OpenFileTestHook.load()) hook(path);
  // Any access value other than 0 or 1 opens for reading and writing.
  const int flags = access == 0 ? O_RDONLY : access == 1 ? O_WRONLY : O_RDWR;
  // O_NOCTTY stops a terminal opened here from becoming the process's controlling terminal;
  // O_NONBLOCK makes the open of a FIFO return at once.
  const int fd = open(path, flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    // ENXIO: a socket, or a FIFO without reader opened for writing, put in
    // place since the look above.
    const int err = errno;
    const int refused = err == ENXIO ? NotRegularFileError(path) : 0;
    SetLastError(refused != 0 ? refused : WindowsCodeFromErrno(err));
    return kInvalidFile;
  }
  // The descriptor's own kind: what was opened, whatever the path names now.
  struct stat st {};
  int refused = fstat(fd, &st) != 0 ? WindowsCodeFromErrno(errno) : NotRegularModeError(st.st_mode);
  if (refused == 0) {
    // O_NONBLOCK is cleared on a regular file, so later reads and writes behave as ordinary
    // blocking calls.
    const int status = fcntl(fd, F_GETFL);
    if (status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0)
      refused = WindowsCodeFromErrno(errno);
  }
  if (refused != 0) {
    // Closed before returning, so a refused open leaks no descriptor.
    close(fd);
    SetLastError(refused);
    return kInvalidFile;
  }
  return fd;
}

FileHandle CreateFile(const char* path) {
  // Permissions are 0666 minus the process umask.
  int fd = open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) SetLastErrorFromErrno();
  return fd;
}

int64_t ReadFile(FileHandle file, void* buffer, size_t size) {
  for (;;) {
    ssize_t n = read(file, buffer, size);
    // 0 means end of file; a count below size is no failure.
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    SetLastErrorFromErrno();
    return -1;
  }
}

int64_t WriteFile(FileHandle file, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  size_t done = 0;
  // write may take fewer bytes than asked, so the loop goes on: for size 10, a write of 6 and then
  // one of 4 returns 10.
  while (done < size) {
    ssize_t n = write(file, p + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      SetLastErrorFromErrno();
      break;
    }
    // A write that takes no bytes would loop forever, so it ends the loop as disk full.
    if (n == 0) {
      SetLastError(kErrorDiskFull);
      break;
    }
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

bool CloseFile(FileHandle file) {
  // close() releases the descriptor even when it reports an error (also
  // EINTR on Linux), so it is never retried.
  if (close(file) == 0) return true;
  SetLastErrorFromErrno();
  return false;
}

bool FlushFile(FileHandle file) {
  // fdatasync flushes the data and only the metadata needed to read it back, not times such as the
  // access time.
  if (fdatasync(file) == 0) return true;
  SetLastErrorFromErrno();
  return false;
}

int64_t SeekFile(FileHandle file, int64_t offset, int origin) {
  int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
  off_t pos = lseek(file, static_cast<off_t>(offset), whence);
  if (pos < 0) {
    SetLastErrorFromErrno();
    return -1;
  }
  return pos;
}

PathKind StatPath(const char* path, int64_t* size) {
  struct stat st {};
  if (stat(path, &st) != 0) {
    SetLastErrorFromErrno();
    return PathKind::kNone;
  }
  // size is filled for every kind that stat succeeds on, folders included, and left alone on
  // failure.
  if (size != nullptr) *size = st.st_size;
  if (S_ISDIR(st.st_mode)) return PathKind::kFolder;
  if (S_ISREG(st.st_mode)) return PathKind::kFile;
  return PathKind::kOther;
}

namespace {

FileIdentity IdentityOf(const struct stat& st) {
  FileIdentity identity;
  identity.known = true;
  identity.device = uint64_t(st.st_dev);
  identity.inode = uint64_t(st.st_ino);
  identity.size = int64_t(st.st_size);
  identity.modifiedSeconds = int64_t(st.st_mtim.tv_sec);
  identity.modifiedNanoseconds = int64_t(st.st_mtim.tv_nsec);
  identity.changedSeconds = int64_t(st.st_ctim.tv_sec);
  identity.changedNanoseconds = int64_t(st.st_ctim.tv_nsec);
  identity.links = uint64_t(st.st_nlink);
  identity.kind = S_ISREG(st.st_mode)   ? PathKind::kFile
                  : S_ISDIR(st.st_mode) ? PathKind::kFolder
                                        : PathKind::kOther;
  // Kept with the identity so a caller can tell what OpenFile would refuse without opening the
  // file.
  identity.refusal = NotRegularModeError(st.st_mode);
  return identity;
}

}  // namespace

FileIdentity IdentifyFile(const char* path) {
  struct stat st {};
  // Returns an unknown identity without touching the last error, unlike StatPath.
  if (path == nullptr || stat(path, &st) != 0) return FileIdentity();
  return IdentityOf(st);
}

FileIdentity IdentifyOpenFile(FileHandle file) {
  struct stat st {};
  if (file < 0 || fstat(file, &st) != 0) return FileIdentity();
  return IdentityOf(st);
}

bool DataChanged(const FileIdentity& was, const FileIdentity& now) {
  if (!was.known || !now.known) return true;
  if (was.device != now.device || was.inode != now.inode || was.size != now.size ||
      was.modifiedSeconds != now.modifiedSeconds ||
      was.modifiedNanoseconds != now.modifiedNanoseconds) {
    return true;
  }
  // Example: the same device, inode, size and modification time with a new change time counts as
  // changed while links is 1, and as unchanged once links is 0.
  return now.links != 0 && (was.changedSeconds != now.changedSeconds ||
                            was.changedNanoseconds != now.changedNanoseconds);
}

// Built from the number alone, without checking that the descriptor is open; it relies on Linux
// procfs.
std::string OpenFileName(FileHandle file) { return "/proc/self/fd/" + std::to_string(file); }

bool MakeFolder(const char* path) {
  if (mkdir(path, 0777) == 0) return true;
  int err = errno;
  if (err == EEXIST) {
    // EEXIST where a folder already stands is success; any other entry of that name is an error.
    if (StatPath(path) == PathKind::kFolder) return true;
    SetLastError(kErrorAlreadyExists);
    return false;
  }
  SetLastError(WindowsCodeFromErrno(err));
  return false;
}

bool DeleteFile(const char* path) {
  if (unlink(path) == 0) return true;
  SetLastErrorFromErrno();
  return false;
}

bool RemoveFolder(const char* path) {
  if (rmdir(path) == 0) return true;
  SetLastErrorFromErrno();
  return false;
}

bool RenamePath(const char* from, const char* to) {
  // std::rename on POSIX replaces an existing target in one step.
  if (std::rename(from, to) == 0) return true;
  SetLastErrorFromErrno();
  return false;
}

OwnerResult FileOwner(const char* path, std::string* user) {
  struct stat st {};
  if (stat(path, &st) != 0) {
    SetLastErrorFromErrno();
    return OwnerResult::kNoFile;
  }
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  // The buffer starts at the system's size hint, or at 4096 bytes when there is none.
  std::vector<char> buf(hint > 0 ? static_cast<size_t>(hint) : 4096);
  passwd entry{};
  passwd* result = nullptr;
  int rc;
  // On ERANGE the buffer doubles up to 1 MiB, which from 4096 takes eight doublings; a further
  // ERANGE at that size ends as kLookupFailed.
  while ((rc = getpwuid_r(st.st_uid, &entry, buf.data(), buf.size(), &result)) == ERANGE &&
         buf.size() < (1u << 20)) {
    buf.resize(buf.size() * 2);
  }
  // getpwuid_r returns 0 with a null result when no account has that id.
  if (rc == 0 && result == nullptr) {
    SetLastError(kErrorNoneMapped);
    return OwnerResult::kNoAccount;
  }
  if (rc != 0) {
    SetLastError(WindowsCodeFromErrno(rc));
    return OwnerResult::kLookupFailed;
  }
  *user = entry.pw_name;
  return OwnerResult::kFound;
}

}  // namespace platform
