// Files for fuzz targets whose reader takes a file name: the input lives in
// memory only (a memfd, opened afresh through /proc/self/fd/N), so a run
// never writes into /tmp and leaves nothing behind, even when it crashes.
// For a reader that looks for a fixed name in the current folder, a private
// folder inside the run's working folder (where libFuzzer writes its own
// crash files) is the current folder while the reader runs, and is removed
// at exit.
#pragma once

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
class PRIVATE_FOLDER {
 public:
  explicit PRIVATE_FOLDER(const char* prefix) {
    std::string pattern =
        (std::filesystem::current_path() / (std::string(prefix) + "XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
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
  static std::string& Folder() {
    static std::string folder;
    return folder;
  }
};

}  // namespace fuzzfiles
