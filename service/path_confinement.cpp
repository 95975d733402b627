// Confinement of caller-named paths to their root folders.
#include "service/path_confinement.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>

namespace {

// Treats both "/" and "\" as separators and drops empty parts, so "a//b\c/" gives {"a", "b", "c"}.
std::vector<std::string> SplitParts(const std::string& value) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : value) {
    if (c == '/' || c == '\\') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

// Stops at one character, so "/" stays "/" while "/srv//" becomes "/srv".
std::string WithoutTrailingSeparators(std::string folder) {
  while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
  return folder;
}

// "/x", "\x" and "C:x" count as absolute; a lone "C" does not.
bool IsAbsoluteValue(const std::string& value) {
  if (value.empty()) return false;
  if (value[0] == '/' || value[0] == '\\') return true;
  return value.size() >= 2 && value[1] == ':';
}

}  // namespace

PATH_REFUSED::PATH_REFUSED(const std::string& path, const char* why)
    : m_Message("Access to '" + path + "' is refused: " + why) {}

std::string ConfineRelative(const std::string& root, const std::string& value) {
  if (root.empty()) throw PATH_REFUSED(value, "no folder is set for it");
  if (value.empty()) throw PATH_REFUSED(value, "the name is empty");
  if (value.find('\0') != std::string::npos) throw PATH_REFUSED(value, "the name holds a NUL");
  if (IsAbsoluteValue(value)) throw PATH_REFUSED(value, "absolute paths are not allowed");
  std::vector<std::string> parts = SplitParts(value);
  std::string path = WithoutTrailingSeparators(root);
  // Once a part is missing, nothing below it can exist, so the later parts are only joined and no
  // longer checked with lstat.
  bool walking = true;  // while every part so far exists
  size_t kept = 0;
  for (const std::string& part : parts) {
    if (part == ".") continue;
    if (part == "..") throw PATH_REFUSED(value, "'..' is not allowed");
    // For the root "/" this avoids a doubled separator. With the root "/srv" and the value "a/./b"
    // the result is "/srv/a/b".
    if (path != "/") path += '/';
    path += part;
    ++kept;
    if (!walking) continue;
    struct stat status;
    if (lstat(path.c_str(), &status) != 0) {
      // Missing (or unreachable): nothing below it can be a link; the
      // operation that follows reports the failure itself.
      walking = false;
      continue;
    }
    // lstat reports the link itself rather than its target, so a link at any existing part is
    // refused.
    if (S_ISLNK(status.st_mode)) throw PATH_REFUSED(value, "symbolic links are not followed");
  }
  // A value made only of "." parts, such as "./.", joins nothing and is refused as empty.
  if (kept == 0) throw PATH_REFUSED(value, "the name is empty");
  return path;
}

std::string ConfineFileName(const std::string& root, const std::string& name) {
  if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos)
    throw PATH_REFUSED(name, "a file name without folders is expected");
  // This is checked here because ConfineRelative would skip "." and report it as an empty name.
  if (name == "." || name == "..") throw PATH_REFUSED(name, "'..' is not allowed");
  return ConfineRelative(root, name);
}

// Each root is tried first as written, with trailing separators removed, and then as realpath
// resolves it. A path spelled through the resolved form of a linked root is therefore also
// accepted.
std::string ConfineAbsolute(const std::vector<std::string>& roots, const std::string& path) {
  if (path.empty() || path[0] != '/') throw PATH_REFUSED(path, "a full path is expected");
  for (const std::string& given : roots) {
    if (given.empty()) continue;
    std::string candidates[2] = {WithoutTrailingSeparators(given), std::string()};
    char resolved[PATH_MAX];
    if (realpath(candidates[0].c_str(), resolved) != nullptr) candidates[1] = resolved;
    for (const std::string& root : candidates) {
      if (root.empty()) continue;
      // The root itself matches: for the root "/data/", both "/data" and "/data/" return "/data".
      if (WithoutTrailingSeparators(path) == root) return root;
      // The prefix ends in "/", so for the root "/data" the path "/database" does not match.
      std::string prefix = root == "/" ? root : root + "/";
      // The first root whose prefix matches decides. A refusal from ConfineRelative is thrown at
      // once, and later roots are not tried.
      if (path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0)
        return ConfineRelative(root, path.substr(prefix.size()));
    }
  }
  throw PATH_REFUSED(path, "it lies outside the folders Velqor serves");
}
