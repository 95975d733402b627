// Confinement of paths that come from Java callers and are then read,
// written, copied or deleted: preview URLs to delete or read back, CAD and
// style copies, file data for the Java side, folder listings.
//
// A path is accepted only when it lies inside its root folder: no ".."
// part, and no symbolic link between the root and the path's end (a link
// could lead out of the root). The root itself may be or lie under a link
// (it is a setting, not caller input). Parts that do not exist yet are
// allowed (a file about to be written, a folder whose absence the caller
// should see as "the path does not exist").
//
// Pure functions of the file system; any thread may call them.
#pragma once

#include <string>
#include <vector>

// Thrown for a refused path; what() is "Access to '<path>' is refused: <why>".
class PATH_REFUSED : public std::exception {
 public:
  PATH_REFUSED(const std::string& path, const char* why);
  const char* what() const noexcept override { return m_Message.c_str(); }

 private:
  std::string m_Message;
};

// Joins a relative value to root (UTF-8, "/"-separated; a "\" in the value
// counts as a separator) and returns the joined path. Refuses an empty
// value, an absolute value ("/..." or "X:..."), a ".." part, and links.
std::string ConfineRelative(const std::string& root, const std::string& value);

// The same for a value that must be one file name directly in root (no
// separators at all).
std::string ConfineFileName(const std::string& root, const std::string& name);

// Accepts an absolute path that is or lies inside one of roots (the first
// that holds it); relative paths, ".." parts and links are refused. Empty
// roots are skipped.
std::string ConfineAbsolute(const std::vector<std::string>& roots, const std::string& path);
