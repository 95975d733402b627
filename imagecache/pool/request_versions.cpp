#include "imagecache/pool/request_versions.h"

#include <algorithm>
#include <utility>

#include "foundation/log_file.h"
#include "foundation/unicode.h"

namespace {

// The request scope open on this thread (the outermost one).
thread_local RequestVersions* t_Scope = nullptr;

[[noreturn]] void ThrowChanged(std::u16string_view name) {
  throw ERROR_STRING("Image file %s changed while it was read", WideToAnsi(name).c_str());
}

}  // namespace

RequestVersions::RequestVersions() {
  if (t_Scope != nullptr) return;
  t_Scope = this;
  m_Active = true;
}

RequestVersions::~RequestVersions() {
  if (!m_Active) return;
  t_Scope = nullptr;
  // The entries are given back after the scope is closed: a release that
  // destroys a retired entry never comes back through a selection here.
  m_Files.clear();
}

bool RequestVersions::Open() { return t_Scope != nullptr; }

void RequestVersions::CheckUnchanged() {
  if (t_Scope == nullptr) return;
  if (!t_Scope->m_MovedOn.empty()) ThrowChanged(t_Scope->m_MovedOn);
  for (const File& file : t_Scope->m_Files) {
    ImageFileEntry* entry = file.entry.get();
    const platform::OpenedFile* opened = entry->Reader()->Opened();
    if (opened == nullptr) continue;
    const platform::FileIdentity now = platform::IdentifyOpenFile(opened->Handle());
    if (!platform::DataChanged(entry->Identity(), now)) continue;
    entry->Pool().RetireEntry(entry);
    ThrowChanged(file.names.front());
  }
}

const platform::FileIdentity* RequestVersions::Recorded(std::u16string_view path) {
  if (t_Scope == nullptr || t_Scope->m_Files.empty()) return nullptr;
  const std::vector<File>& files = t_Scope->m_Files;
  for (const File& file : files) {
    if (std::find(file.names.begin(), file.names.end(), path) != file.names.end())
      return &file.identity;
  }
  // Another name of a recorded file: another spelling, a link to it or
  // another hard link, as the name stands now.
  const platform::FileIdentity now = platform::IdentifyFile(WideToAnsi(path).c_str());
  for (const File& file : files)
    if (platform::SameFile(file.identity, now)) return &file.identity;
  return nullptr;
}

const std::u16string* RequestVersions::NameMovedOn() const {
  for (const File& file : m_Files) {
    for (const std::u16string& name : file.names) {
      const platform::FileIdentity now = platform::IdentifyFile(WideToAnsi(name).c_str());
      if (!platform::SameFile(file.identity, now)) return &name;
    }
  }
  return nullptr;
}

void RequestVersions::ReadAgain(int attempt) const {
  if (attempt >= kAttempts) ThrowChanged(m_MovedOn);
  LogPrintf(g_Log, "Image file %s changed while the request read its files: reading them again",
            WideToAnsi(m_MovedOn).c_str());
}

void RequestVersions::Record(ImageFilePool& pool, ImageFileEntry* entry, std::u16string_view name) {
  if (t_Scope == nullptr || entry == nullptr || !entry->Identity().known) return;
  File* same = nullptr;
  for (File& file : t_Scope->m_Files) {
    if (file.identity != entry->Identity()) continue;
    if (std::find(file.names.begin(), file.names.end(), name) != file.names.end()) return;
    same = &file;
    break;
  }
  // A name not selected before: every name selected before, and then this
  // one, must still name its file. Looked at in a row, within a few
  // microseconds, they all stood together then (a name that moved on and
  // back within that time is not seen). This name is looked at last, so
  // that one that moved on and back since it was opened is seen too.
  if (const std::u16string* moved = t_Scope->NameMovedOn()) {
    t_Scope->m_MovedOn = *moved;
  } else if (!platform::SameFile(entry->Identity(),
                                 platform::IdentifyFile(WideToAnsi(name).c_str()))) {
    t_Scope->m_MovedOn = name;
  }
  if (!t_Scope->m_MovedOn.empty()) ThrowChanged(t_Scope->m_MovedOn);
  if (same != nullptr) {
    same->names.emplace_back(name);
    return;
  }
  pool.AddUser(entry);
  EntryRef held(pool, entry);  // given back even when the record cannot be kept
  t_Scope->m_Files.push_back(File{{std::u16string(name)}, entry->Identity(), std::move(held)});
}

void RequestVersions::MarkMovedOn(std::u16string_view name) {
  if (t_Scope != nullptr && t_Scope->m_MovedOn.empty()) t_Scope->m_MovedOn = name;
}
