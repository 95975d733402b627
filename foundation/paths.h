// Path texts: splitting a path or command line into folder, name and
// extension (PATH_PARTS), the final separator, the parent folder and folder
// creation. '/' is the separator; '\' is accepted too (paths from files and
// requests) and ':' only ends a Windows drive prefix.
#pragma once

#include "foundation/unicode.h"

// Four pointers into one text: start, file name, extension (at the last '.'
// of the name, or end), end.
struct PATH_PARTS {
  const char* start = nullptr;
  const char* name = nullptr;
  const char* ext = nullptr;
  const char* end = nullptr;

  // Skips leading blanks; a leading double quote makes the part end at the
  // next one; otherwise it ends at the text's end, or at the first blank
  // when stopAtBlank is set.
  void Split(const char* text, bool stopAtBlank);
};

struct PATH_PARTS_W {
  const char16_t* start = nullptr;
  const char16_t* name = nullptr;
  const char16_t* ext = nullptr;
  const char16_t* end = nullptr;

  void Split(const char16_t* text, bool stopAtBlank);
  // Copies start..name (the folder with its separator) with SafeStrCopyW;
  // raises ERROR_RES 18527 when it does not fit.
  void GetFolder(char16_t* destination, int sizeBytes) const;
};

// A final '\' becomes '/'; otherwise '/' is appended unless present. Raises
// ERROR_RES 18526 ("Path name is too long.") when that needs size characters
// or more (size 0: no limit).
void AppendBackslash(char* folder, int size);

// Cuts the path after the separator before its last character and returns
// that separator's position; without one the path becomes empty and -1 is
// returned. An empty path, "/" and paths ending in ":" or ":/" raise
// ERROR_STRING "Cannot find parent of %s".
int CutToParentFolder(char* path);

// Creates the folder and any missing parents, at any length the system
// takes. An existing folder is fine; a failure (a name or path longer than
// the system takes among them) raises ERROR_STRING "Cannot create folder %s".
void CreateFolderPath(const char* folder);
void CreateFolderPathW(const char16_t* folder);
