// Path splitting and folder creation.
#include "foundation/paths.h"

#include <cstring>
#include <string>
#include <vector>

#include "foundation/errors.h"
#include "foundation/messages.h"
#include "foundation/strings.h"
#include "platform/files.h"

namespace {

template <typename Ch>
bool IsSeparator(Ch c) {
  // ':' is an ordinary character of Linux file names ("a:b.tif").
  return c == Ch('/') || c == Ch('\\');
}

// Blanks before the path are skipped. A quoted path runs to its closing quote or to the end; an
// unquoted one runs to the end, or to its first blank when stopAtBlank is set. Worked example:
// "\"/a/b.c/x.tif\" -y" gives start at "/a", name at "x.tif", ext at ".tif" and end at the closing
// quote. Only the name is searched for '.', so the dot of "b.c" is not taken as the extension.
template <typename Ch>
void SplitPath(const Ch* text, bool stopAtBlank, const Ch** start, const Ch** name, const Ch** ext,
               const Ch** end) {
  const Ch* p = text;
  while (*p == Ch(' ')) ++p;
  const Ch* e;
  if (*p == Ch('"')) {
    ++p;
    e = p;
    while (*e != 0 && *e != Ch('"')) ++e;
  } else {
    e = p;
    while (*e != 0 && !(stopAtBlank && *e == Ch(' '))) ++e;
  }
  *start = p;
  *end = e;
  const Ch* n = p;
  for (const Ch* q = p; q < e; ++q)
    if (IsSeparator(*q)) n = q + 1;
  *name = n;
  const Ch* x = e;
  for (const Ch* q = n; q < e; ++q)
    if (*q == Ch('.')) x = q;
  *ext = x;
}

}  // namespace

void PATH_PARTS::Split(const char* text, bool stopAtBlank) {
  SplitPath(text != nullptr ? text : "", stopAtBlank, &start, &name, &ext, &end);
}

void PATH_PARTS_W::Split(const char16_t* text, bool stopAtBlank) {
  SplitPath(text != nullptr ? text : u"", stopAtBlank, &start, &name, &ext, &end);
}

void PATH_PARTS_W::GetFolder(char16_t* destination, int sizeBytes) const {
  // The folder is start up to name, its final separator included; before any Split, start is null
  // and the range is empty.
  std::u16string folder(start != nullptr ? start : u"", start != nullptr ? name : start);
  SafeStrCopyW(destination, folder.c_str(), sizeBytes, true);
}

// A trailing backslash is turned into '/'. Otherwise one '/' is added, which needs len + 2 bytes:
// with size 5, "abc" becomes "abc/" but "abcd" raises. A size of zero or less skips the check.
void AppendBackslash(char* folder, int size) {
  size_t len = std::strlen(folder);
  if (len > 0 && folder[len - 1] == '\\') {
    folder[len - 1] = '/';
    return;
  }
  if (len > 0 && folder[len - 1] == '/') return;
  if (size > 0 && len + 1 >= static_cast<size_t>(size)) throw ERROR_RES(IDS_PATH_TOO_LONG, folder);
  folder[len] = '/';
  folder[len + 1] = 0;
}

int CutToParentFolder(char* path) {
  size_t len = std::strlen(path);
  bool onlySeparator = len == 1 && (path[0] == '/' || path[0] == '\\');
  bool driveEnd = len > 0 && path[len - 1] == ':';
  bool driveRoot =
      len > 1 && (path[len - 1] == '/' || path[len - 1] == '\\') && path[len - 2] == ':';
  if (len == 0 || onlySeparator || driveEnd || driveRoot)
    throwErrorString("Cannot find parent of %s", path);
  // The search begins at the second-to-last character, so a trailing separator is not the cut:
  // "/a/b/" becomes "/a/" and gives 2, and "abc" becomes empty and gives -1.
  for (size_t i = len - 1; i-- > 0;) {
    if (IsSeparator(path[i])) {
      path[i + 1] = 0;
      return static_cast<int>(i);
    }
  }
  path[0] = 0;
  return -1;
}

void CreateFolderPath(const char* folder) {
  if (folder == nullptr || folder[0] == 0) return;
  std::string copy = folder;
  // Without its trailing separator, the folder's parent is found one level up rather than at the
  // folder itself.
  if (copy.size() > 1 && (copy.back() == '/' || copy.back() == '\\')) copy.pop_back();
  if (copy == "/") return;  // the root exists
  if (platform::MakeFolder(copy.c_str())) return;
  std::vector<char> parent(copy.begin(), copy.end());
  parent.push_back(0);
  // The parent is made only after the folder itself could not be; a name with no separator has no
  // parent to make, and the recursion stops at "/".
  if (CutToParentFolder(parent.data()) >= 0) CreateFolderPath(parent.data());
  if (!platform::MakeFolder(copy.c_str()))
    throwErrorString("Cannot create folder %s", copy.c_str());
}

void CreateFolderPathW(const char16_t* folder) {
  if (folder == nullptr || folder[0] == 0) return;
  CreateFolderPath(WideToAnsi(folder).c_str());
}
