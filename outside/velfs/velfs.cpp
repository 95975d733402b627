// velfs stand-in: fopen with UTF-8 paths and lexical absolute paths.
#include "outside/velfs/velfs.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/regular_stream.h"

FILE* fopen_utf8(const char* path, const char* mode) {
  if (!path || !*path || !mode || !*mode) return nullptr;
  // Reading opens only regular files, and never waits.
  if (std::strcmp(mode, "rb") == 0 || std::strcmp(mode, "r") == 0)
    return platform::OpenRegularStream(path);
  return fopen64(path, mode);
}

int GetFullPathName_utf8(const char* path, char* fullPath, size_t size) {
  if (!path || !*path || !fullPath || size == 0) return 0;
  std::string joined;
  if (path[0] != '/') {
    std::vector<char> cwd(4096);
    if (!getcwd(cwd.data(), cwd.size())) return 0;
    joined = cwd.data();
    joined += '/';
  }
  joined += path;

  // Split on '/', dropping empty parts and ".", letting ".." remove one part
  // (".." at the root stays at the root).
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= joined.size()) {
    size_t end = joined.find('/', start);
    if (end == std::string::npos) end = joined.size();
    std::string part = joined.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out;
  for (const std::string& part : parts) out += "/" + part;
  if (out.empty()) out = "/";
  if (out.size() + 1 > size || out.size() > 0x7fffffff) return 0;
  memcpy(fullPath, out.c_str(), out.size() + 1);
  return static_cast<int>(out.size());
}
