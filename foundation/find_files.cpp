// Folder searches over the platform's wildcard search.
#include "foundation/find_files.h"

#include <string>

#include "foundation/strings.h"
#include "foundation/unicode.h"

namespace {

// The name is cut to fit the 260-byte field by SafeStrCopy without raising.
void FillData(const platform::FoundEntry& entry, FIND_DATA* data) {
  SafeStrCopy(data->name, entry.name.c_str(), sizeof data->name, false);
  data->folder = entry.folder;
  data->size = entry.size;
  data->writeTime = entry.writeTime;
}

}  // namespace

// Begin already yields the first entry, so it is stored now and state 2 makes the next Next()
// report it without advancing. A failed Begin leaves state 1, and a null pattern is searched as
// empty.
void FIND_FILES::FindFirst(const char* pattern) {
  m_State = m_Search.Begin(pattern != nullptr ? pattern : "") ? 2 : 1;
  if (m_State == 2) FillData(m_Search.Entry(), &m_Data);
}

// State goes 2 to 0 on the first call; after the search runs out it stays 1, so later calls return
// false without touching the search.
bool FIND_FILES::Next() {
  if (m_State == 1) return false;
  if (m_State == 2) {
    m_State = 0;
    return true;
  }
  if (!m_Search.Next()) {
    m_State = 1;
    return false;
  }
  FillData(m_Search.Entry(), &m_Data);
  return true;
}

void FIND_FILES_W::Take() {
  const std::string& name = m_Search.Entry().name;
  CodePageToWide(m_Name, name.c_str(), sizeof m_Name, CP_ACP, false);
  m_Folder = m_Search.Entry().folder;
  m_Size = m_Search.Entry().size;
}

void FIND_FILES_W::FindFirst(const char16_t* pattern) {
  std::string narrow = WideToAnsi(pattern != nullptr ? pattern : u"");
  m_Done = !m_Search.Begin(narrow.c_str());
  if (!m_Done) Take();
}

// Once the search has run out, calls do nothing and Found stays false.
void FIND_FILES_W::FindNext() {
  if (m_Done) return;
  m_Done = !m_Search.Next();
  if (!m_Done) Take();
}
