// Folder searches with wildcards (* and ?) in the last part of the pattern,
// matched ignoring case as on Windows; "." and ".." are never reported.
#pragma once

#include <cstdint>

#include "platform/folder_search.h"

// What a search reports about one entry.
struct FIND_DATA {
  char name[260];
  bool folder;
  int64_t size;
  int64_t writeTime;  // seconds since 1970
};

class FIND_FILES {
 public:
  FIND_FILES() = default;
  // Starts a search; the first entry is reported by the first Next().
  void FindFirst(const char* pattern);
  // True for each entry, the first included.
  bool Next();
  const FIND_DATA& Data() const { return m_Data; }

 private:
  platform::FolderSearch m_Search;
  FIND_DATA m_Data{};
  int m_State = 1;  // 1 nothing found, 2 first entry pending, 0 iterating
};

class FIND_FILES_W {
 public:
  FIND_FILES_W() = default;
  void FindFirst(const char16_t* pattern);
  void FindNext();
  // True while there is a current entry.
  bool Found() const { return !m_Done; }
  const char16_t* Name() const { return m_Name; }
  bool IsFolder() const { return m_Folder; }
  int64_t Size() const { return m_Size; }

 private:
  void Take();
  platform::FolderSearch m_Search;
  char16_t m_Name[260] = {};
  bool m_Folder = false;
  int64_t m_Size = 0;
  bool m_Done = true;
};
