/*
 * Checks plate file names read from an image file against the master file's folder, and builds the
 * path a plate is read from. FileStart splits a name into folder and file parts.
 * PlateNameStaysInFolder decides whether a name is allowed, CheckPlateName throws when it is not,
 * and PlatePathInFolder checks first and then joins the master's folder to the name's file part.
 */
#include "imagefiles/sepsets/plate_path.h"

#include "foundation/errors.h"

namespace {

bool IsSeparator(char16_t c) { return c == u'/' || c == u'\\'; }

// Scans from the end and returns the index just past the last '/' or '\', or 0 when there is none;
// "a/b\c.tif" gives 4.
size_t FileStart(std::u16string_view path) {
  for (size_t i = path.size(); i > 0; --i) {
    if (IsSeparator(path[i - 1])) return i;
  }
  return 0;
}

// The folder parts compared with '\' read as '/'.
bool SameFolder(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i] == u'\\' ? u'/' : a[i];
    char16_t y = b[i] == u'\\' ? u'/' : b[i];
    if (x != y) return false;
  }
  return true;
}

}  // namespace

std::u16string_view FolderOf(std::u16string_view path) { return path.substr(0, FileStart(path)); }

bool PlateNameStaysInFolder(const char16_t* masterPath, std::u16string_view name) {
  if (name.empty()) return true;
  std::u16string_view master = masterPath != nullptr ? masterPath : u"";
  size_t start = FileStart(name);
  std::u16string_view file = name.substr(start);
  // A name ending in a separator leaves an empty file part, so it is refused, as are "." and "..".
  if (file.empty() || file == u"." || file == u"..") return false;
  // An embedded NUL would cut the name short when it is later used as a C string.
  if (file.find(u'\0') != std::u16string_view::npos) return false;
  if (start == 0) return true;
  // A folder part must be the master's own folder, written out; "..", "."
  // and other folders never pass, even when they would lead back.
  return SameFolder(name.substr(0, start), FolderOf(master));
}

void CheckPlateName(const char16_t* masterPath, std::u16string_view name) {
  if (PlateNameStaysInFolder(masterPath, name)) return;
  std::u16string text(name);
  throw ERROR_STRING(u"Plate file name %s leads outside the folder of %s", text.c_str(),
                     masterPath != nullptr ? masterPath : u"");
}

std::u16string PlatePathInFolder(const char16_t* masterPath, std::u16string_view name) {
  CheckPlateName(masterPath, name);
  if (name.empty()) return std::u16string();
  std::u16string path(FolderOf(masterPath != nullptr ? masterPath : u""));
  // Only the file part is appended, so a folder part written with '\' never reaches the returned
  // path.
  path += name.substr(FileStart(name));
  return path;
}
