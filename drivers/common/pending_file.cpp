#include "drivers/common/pending_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <utility>

namespace driverfiles {

namespace {

std::atomic<bool> g_AllowUnnamed{true};

std::string ProcPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// "<final>." and six random letters.
std::string RandomName(const std::string& finalPath) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::minstd_rand random(std::random_device{}());
  std::string path = finalPath + ".";
  for (int i = 0; i < 6; ++i) path += kLetters[random() % (sizeof kLetters - 1)];
  return path;
}

// A fresh temporary name created exclusively with mode 0666 (less the
// umask); returns the descriptor or -1 with errno set.
int CreateNamed(const std::string& finalPath, std::string* tempPath) {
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

// Gives the unnamed file behind fd a fresh temporary name; false with errno.
bool LinkNamed(int fd, const std::string& finalPath, std::string* tempPath) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = RandomName(finalPath);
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

PendingFile::PendingFile(PendingFile&& other) noexcept
    : m_Fd(std::exchange(other.m_Fd, -1)),
      m_Unnamed(other.m_Unnamed),
      m_FinalPath(std::move(other.m_FinalPath)),
      m_TempPath(std::exchange(other.m_TempPath, std::string())) {}

PendingFile& PendingFile::operator=(PendingFile&& other) noexcept {
  if (this != &other) {
    Discard();
    m_Fd = std::exchange(other.m_Fd, -1);
    m_Unnamed = other.m_Unnamed;
    m_FinalPath = std::move(other.m_FinalPath);
    m_TempPath = std::exchange(other.m_TempPath, std::string());
  }
  return *this;
}

bool PendingFile::Create(const std::string& finalPath, std::string* reason) {
  Discard();
  m_FinalPath = finalPath;
  if (g_AllowUnnamed.load() && access("/proc/self/fd", X_OK) == 0) {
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

bool PendingFile::Publish(std::string* reason) {
  if (m_Fd < 0) {
    if (reason != nullptr) *reason = std::strerror(EBADF);
    return false;
  }
  // An unnamed file is linked under a fresh temporary name first, then
  // renamed over the final one, so an existing file is replaced in one step.
  if (m_Unnamed && !LinkNamed(m_Fd, m_FinalPath, &m_TempPath)) {
    if (reason != nullptr) *reason = std::strerror(errno);
    Discard();
    return false;
  }
  int closed = close(m_Fd);
  int closeError = errno;
  m_Fd = -1;
  if (closed != 0 || std::rename(m_TempPath.c_str(), m_FinalPath.c_str()) != 0) {
    if (reason != nullptr) *reason = std::strerror(closed != 0 ? closeError : errno);
    Discard();
    return false;
  }
  m_TempPath.clear();
  return true;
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
