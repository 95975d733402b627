// Fuzz target: caller-named paths confined to their folders. The first byte
// chooses the check (a relative value, one file name, a full path), the rest
// is the value. The folder holds a sub-folder and links to a folder and a
// file outside. Checks: an accepted path begins with the folder and a '/',
// has no "." or ".." part and passes no symbolic link below the folder. The
// folder is made in the temporary folder and removed at exit.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "service/path_confinement.h"

namespace {

const std::string& Root() {
  static const std::string root = [] {
    char pattern[] = "/tmp/velqor_fuzz_paths_XXXXXX";
    if (mkdtemp(pattern) == nullptr) abort();
    std::string top = pattern;
    mkdir((top + "/root").c_str(), 0755);
    mkdir((top + "/root/sub").c_str(), 0755);
    mkdir((top + "/outside").c_str(), 0755);
    if (symlink((top + "/outside").c_str(), (top + "/root/out").c_str()) != 0) abort();
    if (symlink((top + "/outside").c_str(), (top + "/root/sub/link").c_str()) != 0) abort();
    static std::string made = top;
    atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(made, ignored);
    });
    return top + "/root";
  }();
  return root;
}

void CheckAccepted(const std::string& root, const std::string& path) {
  if (path == root) return;
  if (path.compare(0, root.size() + 1, root + "/") != 0) __builtin_trap();
  std::string walked = root;
  size_t at = root.size() + 1;
  while (at <= path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(at, end - at);
    if (part.empty() || part == "." || part == "..") __builtin_trap();
    walked += "/" + part;
    struct stat status;
    if (lstat(walked.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) __builtin_trap();
    at = end + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string& root = Root();
  std::string value(reinterpret_cast<const char*>(data) + 1, size - 1);
  try {
    switch (data[0] % 3) {
      case 0:
        CheckAccepted(root, ConfineRelative(root, value));
        break;
      case 1: {
        std::string path = ConfineFileName(root, value);
        CheckAccepted(root, path);
        if (path.find('/', root.size() + 1) != std::string::npos) __builtin_trap();
        break;
      }
      default:
        CheckAccepted(root, ConfineAbsolute({root}, root + "/" + value));
        break;
    }
  } catch (const PATH_REFUSED&) {
    // refused: nothing to check
  }
  return 0;
}
