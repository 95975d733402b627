/*
 * Implements PendingFile on Linux. Create first tries an unnamed O_TMPFILE file in the final
 * path's folder, reached through /proc/self/fd; otherwise it creates an exclusively opened random
 * name beside the final one. Seal links an unnamed file under its inode-derived name, records the
 * file's device and inode, and closes the descriptor. Publish renames the temporary name over the
 * final one, and Withdraw unlinks the final name only while it still has that identity. Discard
 * closes and unlinks whatever has not been published.
 */
#include "drivers/common/pending_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <utility>

#include "drivers/common/pending_name.h"

namespace driverfiles {

namespace {

// Read at every Create; the tests switch it off to force the named form.
std::atomic<bool> g_AllowUnnamed{true};

std::string ProcPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// "out/a/plate.jpg" gives "out/a", "/plate.jpg" gives "/", and "plate.jpg" gives ".", the folder
// O_TMPFILE must open.
std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// "<final>." and six random letters.
std::string RandomName(const std::string& finalPath) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  // One generator per thread, seeded once, so threads naming files at the same time share no
  // state.
  thread_local std::minstd_rand random(std::random_device{}());
  std::string path = finalPath + ".";
  for (int i = 0; i < 6; ++i) path += kLetters[random() % (sizeof kLetters - 1)];
  return path;
}

// A fresh temporary name created exclusively with mode 0666 (less the
// umask); returns the descriptor or -1 with errno set.
int CreateNamed(const std::string& finalPath, std::string* tempPath) {
  // Only a name already taken is retried, up to 100 random names; any other error returns at once
  // with its errno.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = RandomName(finalPath);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      *tempPath = path;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

// Gives the unnamed file behind fd (inode number inode) its temporary name,
// the one its inode gives (pending_name.h); false with errno.
bool LinkNamed(int fd, uint64_t inode, const std::string& finalPath, std::string* tempPath) {
  for (int attempt = 0; attempt < kPendingNameTries; ++attempt) {
    std::string path = finalPath + "." + PendingSuffix(inode, attempt);
    // Links the file through its /proc descriptor path with AT_SYMLINK_FOLLOW, which names the
    // unnamed file itself; a taken name moves on to the inode's next suffix.
    if (linkat(AT_FDCWD, ProcPath(fd).c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      *tempPath = path;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  errno = EEXIST;
  return false;
}

}  // namespace

void PendingFile::AllowUnnamedForTests(bool allow) { g_AllowUnnamed.store(allow); }

// The source is left with no descriptor, no temporary name and no published state, so its own
// Discard or Withdraw touches nothing.
PendingFile::PendingFile(PendingFile&& other) noexcept
    : m_Fd(std::exchange(other.m_Fd, -1)),
      m_Unnamed(other.m_Unnamed),
      m_Published(std::exchange(other.m_Published, false)),
      m_Device(other.m_Device),
      m_Inode(other.m_Inode),
      m_FinalPath(std::move(other.m_FinalPath)),
      m_TempPath(std::exchange(other.m_TempPath, std::string())) {}

PendingFile& PendingFile::operator=(PendingFile&& other) noexcept {
  if (this != &other) {
    Discard();
    m_Fd = std::exchange(other.m_Fd, -1);
    m_Unnamed = other.m_Unnamed;
    m_Published = std::exchange(other.m_Published, false);
    m_Device = other.m_Device;
    m_Inode = other.m_Inode;
    m_FinalPath = std::move(other.m_FinalPath);
    m_TempPath = std::exchange(other.m_TempPath, std::string());
  }
  return *this;
}

bool PendingFile::Create(const std::string& finalPath, std::string* reason) {
  Discard();
  // Reset so that a Withdraw after a new Create cannot unlink the file published before.
  m_Published = false;
  m_FinalPath = finalPath;
  // The unnamed form needs /proc/self/fd, through which Seal links the file in and WritePath
  // reaches it.
  if (g_AllowUnnamed.load() && access("/proc/self/fd", X_OK) == 0) {
    // O_TMPFILE opens the folder itself and yields a file with no name, on the same file system as
    // the final name, so the later rename stays within it.
    m_Fd = open(FolderOf(finalPath).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (m_Fd >= 0) {
      m_Unnamed = true;
      return true;
    }
    // File systems without unnamed files fall back to a named one; any
    // other failure (no space, no permission, no folder) is the answer.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      if (reason != nullptr) *reason = std::strerror(errno);
      return false;
    }
  }
  m_Unnamed = false;
  m_Fd = CreateNamed(finalPath, &m_TempPath);
  if (m_Fd < 0) {
    if (reason != nullptr) *reason = std::strerror(errno);
    return false;
  }
  return true;
}

std::string PendingFile::WritePath() const {
  if (m_Fd < 0) return std::string();
  return m_Unnamed ? ProcPath(m_Fd) : m_TempPath;
}

bool PendingFile::Seal(std::string* reason) {
  // After Seal the descriptor is gone but the temporary name remains, so a second Seal, as Publish
  // makes, succeeds; with neither, as before Create or after Discard or Publish, it fails with
  // EBADF.
  if (m_Fd < 0) {
    if (m_TempPath.empty() && reason != nullptr) *reason = std::strerror(EBADF);
    return !m_TempPath.empty();  // sealed before
  }
  int error = 0;
  struct stat target {};
  struct stat own {};
  // lstat does not follow a symbolic link of the final name, and rename replaces such a link
  // itself.
  if (lstat(m_FinalPath.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) {
    error = EISDIR;
  } else if (fstat(m_Fd, &own) != 0) {
    error = errno;
  } else if (m_Unnamed && !LinkNamed(m_Fd, uint64_t(own.st_ino), m_FinalPath, &m_TempPath)) {
    // The unnamed file gets a temporary name; the final one is untouched.
    error = errno;
  }
  if (error == 0) {
    // Kept for Withdraw, which compares it with what the final name holds later.
    m_Device = own.st_dev;
    m_Inode = own.st_ino;
    const int closed = close(m_Fd);
    m_Fd = -1;
    if (closed != 0) error = errno;
  }
  if (error != 0) {
    if (reason != nullptr) *reason = std::strerror(error);
    // Discard unlinks a temporary name already linked before the failure.
    Discard();
    return false;
  }
  return true;
}

bool PendingFile::Publish(std::string* reason) {
  if (!Seal(reason)) return false;
  // A rename replaces a file of the final name in one step.
  if (std::rename(m_TempPath.c_str(), m_FinalPath.c_str()) != 0) {
    if (reason != nullptr) *reason = std::strerror(errno);
    Discard();
    return false;
  }
  // Cleared so that Discard, also run by the destructor, does not unlink what is now the final
  // name.
  m_TempPath.clear();
  m_Published = true;
  return true;
}

void PendingFile::Withdraw() {
  if (!m_Published) return;
  m_Published = false;
  struct stat now {};
  // A file renamed there since by another writer has another inode and stays.
  if (lstat(m_FinalPath.c_str(), &now) == 0 && now.st_dev == m_Device && now.st_ino == m_Inode)
    unlink(m_FinalPath.c_str());
}

void PendingFile::Discard() {
  if (m_Fd >= 0) {
    close(m_Fd);
    m_Fd = -1;
  }
  if (!m_TempPath.empty()) {
    unlink(m_TempPath.c_str());
    m_TempPath.clear();
  }
  m_Unnamed = false;
}

}  // namespace driverfiles
