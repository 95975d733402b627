// The ini locator, sections and ParseIntOrBool.
#include "foundation/ini_file.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/disk_file.h"
#include "foundation/errors.h"
#include "foundation/library_init.h"
#include "foundation/messages.h"
#include "foundation/profile_file.h"
#include "foundation/strings.h"
#include "platform/ascii.h"
#include "platform/files.h"
#include "platform/folder_search.h"
#include "platform/system_info.h"

namespace {

// Storage of the program's locator: constant-initialised (it exists before
// any code runs and resolves on first use) and never destroyed.
union PROGRAM_INI_STORAGE {
  // A union whose destructor does nothing, so the locator's destructor never runs; the constexpr
  // constructor is what lets the storage be constinit.
  constexpr PROGRAM_INI_STORAGE() : locator() {}
  ~PROGRAM_INI_STORAGE() {}
  INI_LOCATOR locator;
};
// Built at compile time, so code running in other static initialisers can use g_ProgramIni in any
// order.
constinit PROGRAM_INI_STORAGE s_ProgramIni;

}  // namespace

INI_LOCATOR& g_ProgramIni = s_ProgramIni.locator;

namespace {

// "/etc" and "a.ini" give "/etc/a.ini"; "/etc/" gets no doubled slash; an empty folder returns the
// name alone.
std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// The name in the folder: the exact spelling first, else the first entry
// (in byte order) that equals it ignoring case. A folder counts too.
bool FindNoCase(const std::string& folder, const std::string& name, std::string* found) {
  // An exact stat avoids listing the folder. Otherwise the smallest case-insensitive match is
  // kept, so the choice does not depend on listing order: with both "A.INI" and "a.ini" present,
  // "A.INI" wins.
  if (folder.empty() || name.empty()) return false;
  std::string exact = JoinPath(folder, name);
  if (platform::StatPath(exact.c_str()) != platform::PathKind::kNone) {
    *found = exact;
    return true;
  }
  platform::FolderSearch search;
  std::string best;
  for (bool more = search.Begin(JoinPath(folder, "*").c_str()); more; more = search.Next()) {
    const std::string& entry = search.Entry().name;
    if (platform::EqualsNoCase(entry, name) && (best.empty() || entry < best)) best = entry;
  }
  if (best.empty()) return false;
  *found = JoinPath(folder, best);
  return true;
}

// The first entry (in byte order) of the folder matching the pattern,
// ignoring case.
bool FindPattern(const std::string& folder, const std::string& pattern, std::string* found) {
  // Every entry the pattern search reports counts; keeping the smallest makes the pick independent
  // of listing order.
  if (folder.empty()) return false;
  platform::FolderSearch search;
  std::string best;
  for (bool more = search.Begin(JoinPath(folder, pattern).c_str()); more; more = search.Next()) {
    const std::string& entry = search.Entry().name;
    if (best.empty() || entry < best) best = entry;
  }
  if (best.empty()) return false;
  *found = JoinPath(folder, best);
  return true;
}

// The name with the extension of its last part (from its last '.', else
// the end) replaced by extension.
std::string ReplaceExtension(const std::string& name, const char* extension) {
  // A dot counts only after the last slash: "/opt/v.d/lib" gives "/opt/v.d/lib.INI", and
  // "/opt/lib.so" gives "/opt/lib.INI".
  size_t slash = name.rfind('/');
  size_t dot = name.rfind('.');
  std::string base = dot != std::string::npos && (slash == std::string::npos || dot > slash)
                         ? name.substr(0, dot)
                         : name;
  return base + extension;
}

std::string FileNamePart(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Keeps the trailing slash. A path without a slash gives an empty folder, which makes FindNoCase
// and FindPattern report nothing for it.
std::string FolderPart(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

// The search runs in four steps: the renamed module file beside the module, then in the system
// folder, then the pattern of the module name's first four characters, "*" and the extension, in
// each of those folders. For "/usr/lib/libvq.so" with ".INI", the steps look for "libvq.INI", then
// "libv*.INI". When none matches, the result is the full renamed path beside the module.
bool LocateModuleFile(const char* extension, std::string* result) {
  result->clear();
  const std::string module = VelqorModuleFileName();
  if (module.empty()) return false;
  std::string candidate = ReplaceExtension(module, extension);
  std::string folder = FolderPart(module);
  std::string name = FileNamePart(candidate);
  std::string systemFolder = platform::SystemFolder();
  std::string found;
  std::string pattern = FileNamePart(module).substr(0, 4) + "*" + extension;
  if (FindNoCase(folder, name, &found) || FindNoCase(systemFolder, name, &found) ||
      FindPattern(folder, pattern, &found) || FindPattern(systemFolder, pattern, &found)) {
    *result = found;
    return true;
  }
  *result = candidate;
  return false;
}

// An absolute path that exists is taken as given. Otherwise only its file-name part, with the
// extension replaced by .INI, is searched: "settings" looks for "settings.INI", then "sett*.INI",
// in the current folder and then the system folder. When nothing is found, the result is the bare
// name part.
bool LocateIniFile(const char* name, std::string* result) {
  result->clear();
  std::string given = name != nullptr ? name : "";
  if (!given.empty() && given[0] == '/' &&
      platform::StatPath(given.c_str()) != platform::PathKind::kNone) {
    *result = given;
    return true;
  }
  std::string folder = platform::CurrentFolder();
  std::string namePart = FileNamePart(given);
  std::string file = ReplaceExtension(namePart, ".INI");
  std::string found;
  std::string systemFolder = platform::SystemFolder();
  std::string pattern = file.substr(0, namePart.size() < 4 ? namePart.size() : 4) + "*.INI";
  if (FindNoCase(folder, file, &found) || FindNoCase(systemFolder, file, &found) ||
      FindPattern(folder, pattern, &found) || FindPattern(systemFolder, pattern, &found)) {
    *result = found;
    return true;
  }
  *result = namePart;
  return false;
}

INI_LOCATOR::INI_LOCATOR(const char* name, int createIfMissing)
    : m_CreateIfMissing(createIfMissing) {
  if (name != nullptr) SafeStrCopy(m_Name, name, sizeof m_Name, true);
}

INI_LOCATOR::~INI_LOCATOR() {
  delete m_Path;
  delete m_Problem;
}

// The strings are allocated on first use, so a locator that is never asked holds none.
void INI_LOCATOR::SetResult(const std::string& path, const std::string& problem) {
  if (m_Path == nullptr) m_Path = new std::string;
  if (m_Problem == nullptr) m_Problem = new std::string;
  *m_Path = path;
  *m_Problem = problem;
}

// The lookup runs once under the lock and is cached until Reset, an empty path included. The
// returned pointer is m_Path's buffer, which stays valid until the next SetResult.
const char* INI_LOCATOR::GetPath() {
  MUTEX_LOCK lock(m_Lock);
  if (m_Located && m_Path != nullptr) return m_Path->c_str();
  std::string path;
  bool found = m_Name[0] != '\0' ? LocateIniFile(m_Name, &path) : LocateModuleFile(".INI", &path);
  SetResult(path, "");
  m_Located = 1;
  // An ini that was not found and is not to be created is still returned as the candidate path; an
  // empty path leaves nothing to create.
  if (found || path.empty() || !m_CreateIfMissing) return m_Path->c_str();
  const std::string missing = path + " not read (" + std::strerror(ENOENT);
  // A one-byte file is written on creation. If creation fails, the path is left empty, so reads
  // fall back to their defaults and writes are skipped.
  try {
    DISK_FILE file;
    file.Create(path.c_str(), true);
    file.Write(" ", 1);
    file.Close();
    SetResult(path, missing + "; an empty one was created)");
  } catch (const std::exception& error) {
    // No ini file for the rest of the process.
    SetResult("", missing + "; none could be created: " + error.what() + ")");
  } catch (...) {
    SetResult("", missing + "; none could be created)");
  }
  return m_Path->c_str();
}

// GetPath takes the lock itself and releases it, so it runs before this lock is taken.
std::string INI_LOCATOR::LookupProblem() {
  GetPath();
  MUTEX_LOCK lock(m_Lock);
  return m_Problem != nullptr ? *m_Problem : std::string();
}

// The next GetPath searches again; the strings stay allocated but emptied.
void INI_LOCATOR::Reset() {
  MUTEX_LOCK lock(m_Lock);
  m_Located = 0;
  if (m_Path != nullptr) SetResult("", "");
}

INI_SECTION::INI_SECTION(INI_LOCATOR& locator, const char* section) : m_Locator(&locator) {
  SetSection(section);
}

void INI_SECTION::SetSection(const char* name) {
  SafeStrCopy(m_Section, name != nullptr ? name : "", sizeof m_Section, true);
}

// Without an ini file the default is copied and no file is read.
void INI_SECTION::ReadString(const char* key, const char* defaultValue, char* destination,
                             int size) {
  const char* path = m_Locator->GetPath();
  if (path[0] == '\0') {
    SafeStrCopy(destination, defaultValue != nullptr ? defaultValue : "", size, true);
    return;
  }
  ReadProfileString(m_Section, key, defaultValue, destination, size, path);
}

void INI_SECTION::ReadStringW(const char* key, const char16_t* defaultValue, char16_t* destination,
                              int sizeBytes) {
  // The value is read into room for as many characters as the destination
  // holds (three bytes each), so a value that fits it is read whole.
  const std::string narrowDefault = WideToAnsi(defaultValue != nullptr ? defaultValue : u"");
  // For example, 20 bytes hold 10 characters, so 31 bytes are read. A value of 10 or more
  // characters throws, because one character is kept for the terminator.
  std::vector<char> value(size_t(sizeBytes / 2) * 3 + 1, '\0');
  ReadString(key, narrowDefault.c_str(), value.data(), int(value.size()));
  // A value of more characters than the destination holds is named.
  if (AnsiToWide(value.data()).size() >= size_t(sizeBytes / 2))
    throw ERROR_RES(IDS_STRING_TOO_LONG, value.data());
  CodePageToWide(destination, value.data(), sizeBytes, CP_ACP, true);
}

// 12 bytes fit "-2147483648" and its terminator. An empty or missing value gives the default; any
// other text goes through ParseIntOrBool.
int INI_SECTION::ReadInt(const char* key, int defaultValue) {
  char value[12];
  ReadString(key, "", value, sizeof value);
  if (value[0] == '\0') return defaultValue;
  return ParseIntOrBool(value, 10);
}

void INI_SECTION::WriteString(const char* key, const char* value) {
  const char* path = m_Locator->GetPath();
  // Without an ini file the write is skipped silently, not raised.
  if (path[0] == '\0') return;
  if (!WriteProfileString(m_Section, key, value, path)) throw ERROR_RES(IDS_PROFILE_WRITE);
}

// A whole value of the form "%NAME%" is replaced by that environment variable, with the name cut
// to 255 characters. An unset variable leaves "%NAME%", and "%%" is too short to count.
void INI_SECTION_ENV::ReadString(const char* key, const char* defaultValue, char* destination,
                                 int size) {
  INI_SECTION::ReadString(key, defaultValue, destination, size);
  if (m_Locator->GetPath()[0] == '\0' || destination == nullptr) return;
  size_t length = std::strlen(destination);
  if (length < 3 || destination[0] != '%' || destination[length - 1] != '%') return;
  char name[256];
  size_t nameLength = length - 2 < sizeof name - 1 ? length - 2 : sizeof name - 1;
  std::memcpy(name, destination + 1, nameLength);
  name[nameLength] = '\0';
  if (const char* value = platform::Environment(name)) SafeStrCopy(destination, value, size, true);
}

// The first pass switches to base 16 for the whole text at the first hex letter, '$', 'h' or 'x';
// a '-' counts only if it comes before that. The second pass adds every digit and skips other
// characters, testing only the first of them against the words. "0x1F" gives 31, "-5" gives -5,
// "yes" gives 1.
int ParseIntOrBool(const char* text, int base) {
  if (text == nullptr || text[0] == '\0') return 0;
  bool negative = false;
  for (const char* p = text; *p != '\0'; ++p) {
    char c = *p;
    if ((c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f') || c == '$' || c == 'H' || c == 'X' ||
        c == 'h' || c == 'x') {
      base = 16;
      break;
    }
    if (c == '-') negative = true;
  }
  using platform::EqualsNoCase;
  uint32_t value = 0;  // wraps instead of overflowing
  bool firstOther = true;
  for (const char* p = text; *p != '\0'; ++p) {
    char c = *p;
    int digit = -1;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    if (digit >= 0) {
      value = value * static_cast<uint32_t>(base) + static_cast<uint32_t>(digit);
      continue;
    }
    if (!firstOther) continue;
    firstOther = false;
    if (EqualsNoCase(p, "true")) return 1;
    if (EqualsNoCase(text, "false")) return 0;
    if (EqualsNoCase(p, "on")) return 1;
    if (EqualsNoCase(p, "off")) return 0;
    if (EqualsNoCase(p, "yes")) return 1;
    if (EqualsNoCase(p, "no")) return 0;
  }
  // Negation is done unsigned, and the value has already wrapped modulo 2^32, so "4294967296"
  // gives 0 and "-2147483648" gives INT_MIN.
  uint32_t result = negative ? 0u - value : value;
  return static_cast<int>(result);
}
