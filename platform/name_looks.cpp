/*
 * Sends each name look, folder listing and note to the NameLooks installed on the calling thread,
 * or to IdentifyFile and ListFolder when none is installed. The thread-local pointer is swapped by
 * SetThreadNameLooks, which returns the previous pointer for the caller to restore.
 */
#include "platform/name_looks.h"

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

NameListing ListNames(const char* pattern, const NameFilter& filter) {
  if (t_Looks != nullptr) return t_Looks->List(pattern, filter);
  return NameListing{ListNamesNow(pattern, filter), true};
}

std::vector<std::string> ListNamesNow(const char* pattern, const NameFilter& filter) {
  return ListFolder(pattern, filter);
}

bool FirstNote(const char* text) { return t_Looks == nullptr || t_Looks->Note(text); }

bool SameLook(const FileIdentity& a, const FileIdentity& b) {
  // Two unknown identities count as the same look, so a name that was absent both times matches.
  return (!a.known && !b.known) || SameFile(a, b);
}

}  // namespace platform
