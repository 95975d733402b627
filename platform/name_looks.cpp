#include "platform/name_looks.h"

#include <algorithm>

#include "platform/folder_search.h"
#include "platform/os_errors.h"

namespace platform {

namespace {
thread_local NameLooks* t_Looks = nullptr;
}  // namespace

NameLooks* SetThreadNameLooks(NameLooks* looks) {
  NameLooks* before = t_Looks;
  t_Looks = looks;
  return before;
}

NameLooks* ThreadNameLooks() { return t_Looks; }

NameLook LookAtName(const char* path) {
  if (t_Looks != nullptr) return t_Looks->Look(path);
  return NameLook{IdentifyFile(path), true};
}

NameListing ListNames(const char* pattern) {
  if (t_Looks != nullptr) return t_Looks->List(pattern);
  return NameListing{ListNamesNow(pattern), true};
}

std::vector<std::string> ListNamesNow(const char* pattern) {
  std::vector<std::string> names;
  const int error = LastError();  // a look leaves the last error alone
  FolderSearch search;
  for (bool found = search.Begin(pattern); found; found = search.Next())
    names.push_back(search.Entry().name);
  std::sort(names.begin(), names.end());
  SetLastError(error);
  return names;
}

bool FirstNote(const char* text) { return t_Looks == nullptr || t_Looks->Note(text); }

bool SameLook(const FileIdentity& a, const FileIdentity& b) {
  return (!a.known && !b.known) || SameFile(a, b);
}

}  // namespace platform
