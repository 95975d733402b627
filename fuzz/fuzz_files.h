// Files for fuzz targets whose reader takes a file name: the input lives in
// memory only (a memfd, opened afresh through /proc/self/fd/N), so a run
// never writes into /tmp and leaves nothing behind, even when it crashes.
// For a reader that looks for a fixed name in the current folder, a private
// folder inside the run's working folder (where libFuzzer writes its own
// crash files) is the current folder while the reader runs, and is removed
// at exit; a run that ended without its exit handlers (a trap, a crash, a
// kill) leaves it behind, and the next run in that working folder removes
// it when it starts.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzzfiles {

class MEMORY_FILE {
 public:
  explicit MEMORY_FILE(const char* name) {
    m_Fd = memfd_create(name, MFD_CLOEXEC);
    if (m_Fd < 0) std::abort();  // a fuzz run without its input is no run
    m_Path = "/proc/self/fd/" + std::to_string(m_Fd);
  }
  // Replaces the file's contents; returns its name.
  const char* Write(const uint8_t* data, size_t size) {
    if (ftruncate(m_Fd, 0) != 0) std::abort();
    size_t done = 0;
    while (done < size) {
      ssize_t n = pwrite(m_Fd, data + done, size - done, static_cast<off_t>(done));
      if (n <= 0) std::abort();
      done += static_cast<size_t>(n);
    }
    return m_Path.c_str();
  }
  const char* Path() const { return m_Path.c_str(); }

 private:
  int m_Fd = -1;
  std::string m_Path;
};

// A new folder inside the current one (the run's working folder), removed
// with what is in it at exit. Inside() makes it the current folder for its
// lifetime (libFuzzer itself keeps using the working folder in between).
//
// The process holds a lock (flock) on its folder for as long as it lives;
// the system drops it however the process ends. Folders of the same prefix
// that nobody holds are left by runs that ended without their exit
// handlers, and are removed when a folder is made. Processes sharing the
// working folder (libFuzzer's -fork and -jobs workers) take a lock on the
// working folder itself while they look and make theirs, so none removes a
// folder another has made but not locked yet.
class PRIVATE_FOLDER {
 public:
  explicit PRIVATE_FOLDER(const char* prefix) {
    const std::filesystem::path home = std::filesystem::current_path();
    const int homeFd = open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (homeFd < 0 || flock(homeFd, LOCK_EX) != 0) std::abort();
    RemoveAbandoned(home, prefix);
    std::string pattern = (home / (std::string(prefix) + "XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    // Kept open (and locked) until the process ends.
    const int own = open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (own < 0 || flock(own, LOCK_EX | LOCK_NB) != 0) std::abort();
    close(homeFd);  // drops the working folder's lock
    Folder() = pattern;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(Folder(), ignored);
    });
  }

  // The folder's full path (no '/' at its end).
  static const std::string& Path() { return Folder(); }

  class INSIDE {
   public:
    INSIDE() : m_Home(std::filesystem::current_path()) { std::filesystem::current_path(Folder()); }
    ~INSIDE() { std::filesystem::current_path(m_Home); }
    INSIDE(const INSIDE&) = delete;
    INSIDE& operator=(const INSIDE&) = delete;

   private:
    std::filesystem::path m_Home;
  };

 private:
  // Removes the folders <prefix>XXXXXX (mkdtemp's six letters and digits)
  // of `home` that no process holds.
  static void RemoveAbandoned(const std::filesystem::path& home, const std::string& prefix) {
    std::error_code error;
    for (const auto& item : std::filesystem::directory_iterator(home, error)) {
      const std::string name = item.path().filename().string();
      if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0 ||
          !item.is_directory(error) || item.is_symlink(error))
        continue;
      const int fd = open(item.path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) continue;
      if (flock(fd, LOCK_EX | LOCK_NB) == 0) std::filesystem::remove_all(item.path(), error);
      close(fd);
    }
  }

  static std::string& Folder() {
    static std::string folder;
    return folder;
  }
};

}  // namespace fuzzfiles
