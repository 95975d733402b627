// A temporary folder per test and small file helpers.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/system_info.h"

// Creates a fresh, uniquely named folder under the temporary folder, and removes it with all its
// contents on destruction. If mkdtemp fails, Path is empty and nothing is removed. Copying is
// deleted, so only one object ever removes a given folder.
class TEST_FOLDER {
 public:
  TEST_FOLDER() {
    std::string pattern = platform::TempFolder() + "vq_test_XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern + "/";
  }
  ~TEST_FOLDER() {
    if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
  }
  TEST_FOLDER(const TEST_FOLDER&) = delete;
  TEST_FOLDER& operator=(const TEST_FOLDER&) = delete;
  // Ends in '/'.
  const std::string& Path() const { return path_; }
  // Joins a name onto the folder, e.g. folder / "a.log", relying on the path already ending in
  // '/'.
  std::string operator/(const std::string& name) const { return path_ + name; }

 private:
  std::string path_;
};

// Reads the file as raw bytes. A file that cannot be opened gives an empty string.
inline std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void WriteWhole(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

inline bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Changes the current folder for a scope.
class CURRENT_FOLDER {
 public:
  // If chdir fails, previous_ is cleared so the destructor changes nothing.
  explicit CURRENT_FOLDER(const std::string& folder) : previous_(platform::CurrentFolder()) {
    if (chdir(folder.c_str()) != 0) previous_.clear();
  }
  ~CURRENT_FOLDER() {
    if (!previous_.empty()) (void)chdir(previous_.c_str());
  }
  CURRENT_FOLDER(const CURRENT_FOLDER&) = delete;
  CURRENT_FOLDER& operator=(const CURRENT_FOLDER&) = delete;

 private:
  std::string previous_;
};
