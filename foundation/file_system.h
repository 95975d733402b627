// File-system helpers: existence (with wildcards), sizes, deletion and
// renaming with an optional raise, the owner of a file and the lookup of a
// library's exported functions.
#pragma once

#include <cstdint>

// True when a file or folder matches the path or wildcard pattern.
bool PathExists(const char* pathOrPattern);
bool PathExistsW(const char16_t* pathOrPattern);
// The size in bytes, or -1 when there is no such file.
int64_t GetFileSize64(const char* name);
int64_t GetFileSize64W(const char16_t* name);
// On failure raise ERROR_OS with the code and the name when asked, else
// return false.
bool DeleteFileChecked(const char* name, bool raise);
bool DeleteFileCheckedW(const char16_t* name, bool raise);
// Renames (replacing an existing target); on failure raises ERROR_OS with the
// code and the old name when asked, else returns false.
bool RenameFileChecked(const char* from, const char* to, bool raise);
// The file owner's account name and domain (the computer name). When the
// file's status cannot be read: false, names untouched. When the account
// cannot be looked up: both names "Unknown", false only when no account is
// mapped to the owner.
bool GetFileOwner(const char16_t* file, char16_t* domain, int domainSizeBytes, char16_t* user,
                  int userSizeBytes);
// The export, else "_" + name (at most 63 characters, else ERROR_RES 18527).
void* GetProcAddressAny(void* library, const char* name);
