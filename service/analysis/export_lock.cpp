#include "service/analysis/export_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <thread>
#include <utility>

#include "foundation/errors.h"
#include "foundation/locks.h"
#include "foundation/unicode.h"

namespace {

// Plain storage, made at the first export and never destroyed.
struct HeldNames {
  MUTEX lock;
  CONDITION released;
  std::set<std::u16string> held VQ_GUARDED_BY(lock);
  std::function<void(const std::u16string&)> waitHook VQ_GUARDED_BY(lock);
  std::chrono::milliseconds limit VQ_GUARDED_BY(lock){ExportNameLock::kWaitLimit};
};

HeldNames& Names() {
  static HeldNames& names = *new HeldNames;
  return names;
}

[[noreturn]] void TimedOut(const std::u16string& key, std::chrono::milliseconds limit) {
  long long seconds = (limit.count() + 999) / 1000;
  throw ERROR_STRING("Another export of %s did not finish within %lld s", WideToAnsi(key).c_str(),
                     seconds);
}

[[noreturn]] void CannotLock(const std::string& file, int error) {
  throw ERROR_STRING("Cannot lock the export %s: %s", file.c_str(), std::strerror(error));
}

// Whether the descriptor's file is still the one named name in folder.
bool StillNamed(int descriptor, int folder, const std::string& name) {
  struct stat opened {
  }, named{};
  if (fstat(descriptor, &opened) != 0) return false;
  if (fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

}  // namespace

ExportNameLock::ExportNameLock(std::u16string key)
    : m_Key(std::move(key)), m_Folder(AT_FDCWD), m_File(WideToAnsi(m_Key) + ".lock") {
  m_Shown = m_File;
  Wait();
}

ExportNameLock::ExportNameLock(std::u16string key, int folderDescriptor, std::string fileName)
    : m_Key(std::move(key)), m_Folder(folderDescriptor), m_File(std::move(fileName)) {
  const std::string path = WideToAnsi(m_Key);
  const size_t slash = path.rfind('/');
  m_Shown = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + m_File;
  Wait();
}

void ExportNameLock::Wait() {
  HeldNames& names = Names();
  std::function<void(const std::u16string&)> hook;
  bool mine;
  {
    MUTEX_LOCK lock(names.lock);
    m_Limit = names.limit;
    mine = names.held.insert(m_Key).second;
    if (!mine) hook = names.waitHook;
  }
  const auto deadline = std::chrono::steady_clock::now() + m_Limit;
  if (!mine) {
    // Called without the lock: the hook may take locks of the test's own.
    if (hook) hook(m_Key);
    MUTEX_LOCK lock(names.lock);
    while (!names.held.insert(m_Key).second) {
      if (std::chrono::steady_clock::now() >= deadline) TimedOut(m_Key, m_Limit);
      names.released.WaitUntil(lock, deadline);
    }
  }
  try {
    LockFile(deadline);
  } catch (...) {
    MUTEX_LOCK lock(names.lock);
    names.held.erase(m_Key);
    names.released.NotifyAll();
    throw;
  }
}

// Takes the advisory lock of m_File by polling (flock has no timed wait):
// from 1 ms between tries up to 32 ms. After each success the file must
// still be the one its name gives: the holder before removed it when it let
// go, and a lock on a removed file keeps nobody else out.
void ExportNameLock::LockFile(std::chrono::steady_clock::time_point deadline) {
  auto pause = std::chrono::milliseconds(1);
  while (true) {
    int descriptor =
        openat(m_Folder, m_File.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (descriptor < 0) {
      if (errno == EINTR) continue;
      CannotLock(m_Shown, errno);
    }
    while (flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
      int error = errno;
      if (error == EINTR) continue;
      if (error != EWOULDBLOCK) {
        close(descriptor);
        CannotLock(m_Shown, error);
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        close(descriptor);
        TimedOut(m_Key, m_Limit);
      }
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, std::chrono::milliseconds(32));
    }
    if (StillNamed(descriptor, m_Folder, m_File)) {
      m_Descriptor = descriptor;
      return;
    }
    close(descriptor);
    if (std::chrono::steady_clock::now() >= deadline) TimedOut(m_Key, m_Limit);
  }
}

ExportNameLock::~ExportNameLock() {
  // Removed while still locked, so a waiter on this file finds it gone and
  // opens the name anew; closing the descriptor lets the lock go. A mark
  // stays, and the file with it.
  struct stat info {};
  if (fstat(m_Descriptor, &info) == 0 && info.st_size == 0) unlinkat(m_Folder, m_File.c_str(), 0);
  close(m_Descriptor);
  HeldNames& names = Names();
  MUTEX_LOCK lock(names.lock);
  names.held.erase(m_Key);
  names.released.NotifyAll();
}

std::string ExportNameLock::Mark() const {
  std::string text;
  char buffer[4096];
  for (off_t at = 0;;) {
    ssize_t count = pread(m_Descriptor, buffer, sizeof buffer, at);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    text.append(buffer, size_t(count));
    at += count;
  }
  return text;
}

void ExportNameLock::SetMark(const std::string& text) {
  // The new text over the old one, then cut to its length: a process that
  // ends in between leaves a file that is not empty.
  for (size_t done = 0; done < text.size();) {
    ssize_t count = pwrite(m_Descriptor, text.data() + done, text.size() - done, off_t(done));
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0)
      throw ERROR_STRING("Cannot mark the export %s: %s", m_Shown.c_str(),
                         std::strerror(count < 0 ? errno : EIO));
    done += size_t(count);
  }
  if (ftruncate(m_Descriptor, off_t(text.size())) != 0)
    throw ERROR_STRING("Cannot mark the export %s: %s", m_Shown.c_str(), std::strerror(errno));
}

void ExportNameLock::SetWaitHookForTests(std::function<void(const std::u16string&)> hook) {
  HeldNames& names = Names();
  MUTEX_LOCK lock(names.lock);
  names.waitHook = std::move(hook);
}

void ExportNameLock::SetWaitLimitForTests(std::chrono::milliseconds limit) {
  HeldNames& names = Names();
  MUTEX_LOCK lock(names.lock);
  names.limit = limit.count() > 0 ? limit : std::chrono::milliseconds(kWaitLimit);
}
