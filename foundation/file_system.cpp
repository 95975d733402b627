// File-system helpers over the platform layer.
#include "foundation/file_system.h"

#include <string>

#include "foundation/errors.h"
#include "foundation/library_globals.h"
#include "foundation/strings.h"
#include "foundation/unicode.h"
#include "platform/files.h"
#include "platform/folder_search.h"
#include "platform/os_errors.h"
#include "platform/system_info.h"

// A null path gives false without any search; otherwise the answer is whether the platform
// search's Begin finds a first match, so a wildcard pattern counts as existing when any one entry
// matches it.
bool PathExists(const char* pathOrPattern) {
  platform::FolderSearch search;
  return pathOrPattern != nullptr && search.Begin(pathOrPattern);
}

// The wide path is converted to the ANSI code page and then matched exactly as PathExists does.
bool PathExistsW(const char16_t* pathOrPattern) {
  if (pathOrPattern == nullptr) return false;
  return PathExists(WideToAnsi(pathOrPattern).c_str());
}

// Only a path that StatPath reports as absent (or a null name) gives -1; any other kind of path
// returns the size StatPath wrote, starting from 0.
int64_t GetFileSize64(const char* name) {
  int64_t size = 0;
  if (name == nullptr || platform::StatPath(name, &size) == platform::PathKind::kNone) return -1;
  return size;
}

int64_t GetFileSize64W(const char16_t* name) {
  if (name == nullptr) return -1;
  return GetFileSize64(WideToAnsi(name).c_str());
}

// A null name is passed to the platform as an empty string. The error code is taken from LastError
// straight after the failed call, and the raised ERROR_OS keeps the name as given, null included.
bool DeleteFileChecked(const char* name, bool raise) {
  if (platform::DeleteFile(name != nullptr ? name : "")) return true;
  if (raise) throw ERROR_OS(platform::LastError(), name);
  return false;
}

// Null becomes an empty wide name; the raised error carries the converted narrow name.
bool DeleteFileCheckedW(const char16_t* name, bool raise) {
  std::string narrow = WideToAnsi(name != nullptr ? name : u"");
  return DeleteFileChecked(narrow.c_str(), raise);
}

// Null names are passed as empty strings. Only the source name goes into a raised error, so a
// failure caused by the target still names the old path.
bool RenameFileChecked(const char* from, const char* to, bool raise) {
  if (platform::RenamePath(from != nullptr ? from : "", to != nullptr ? to : "")) return true;
  if (raise) throw ERROR_OS(platform::LastError(), from);
  return false;
}

// The domain is the host name: the global computer name when one is set, else the platform's, else
// empty. Both are converted from the ANSI code page into buffers sized in bytes.
bool GetFileOwner(const char16_t* file, char16_t* domain, int domainSizeBytes, char16_t* user,
                  int userSizeBytes) {
  std::string name;
  std::string narrow = WideToAnsi(file != nullptr ? file : u"");
  switch (platform::FileOwner(narrow.c_str(), &name)) {
    case platform::OwnerResult::kNoFile:
      return false;
    case platform::OwnerResult::kFound: {
      char host[64];
      if (g_ComputerName[0] != 0)
        SafeStrCopy(host, g_ComputerName, sizeof host, false);
      else if (!platform::ComputerName(host, sizeof host))
        host[0] = 0;
      CodePageToWide(domain, host, domainSizeBytes, CP_ACP, false);
      CodePageToWide(user, name.c_str(), userSizeBytes, CP_ACP, false);
      return true;
    }
    case platform::OwnerResult::kNoAccount:
      SafeStrCopyW(domain, u"Unknown", domainSizeBytes, false);
      SafeStrCopyW(user, u"Unknown", userSizeBytes, false);
      return false;
    case platform::OwnerResult::kLookupFailed:
      SafeStrCopyW(domain, u"Unknown", domainSizeBytes, false);
      SafeStrCopyW(user, u"Unknown", userSizeBytes, false);
      return true;
  }
  // Reached only for an owner result outside the four listed cases.
  return false;
}

// Tries the plain name first, then the same name with a leading underscore: "Init" is looked up as
// "Init", then as "_Init". The prefixed copy goes into 64 bytes, the underscore included, through
// SafeStrCat asked to raise.
void* GetProcAddressAny(void* library, const char* name) {
  if (name == nullptr) return nullptr;
  if (void* symbol = platform::LookupSymbol(library, name)) return symbol;
  char prefixed[64] = "_";
  SafeStrCat(prefixed, name, sizeof prefixed, true);
  return platform::LookupSymbol(library, prefixed);
}
