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

bool SameLook(const FileIdentity& a, const FileIdentity& b) {
  return (!a.known && !b.known) || SameFile(a, b);
}

}  // namespace platform
