#include "imagecache/pool/request_versions.h"

#include <algorithm>
#include <utility>

#include "foundation/errors.h"
#include "foundation/unicode.h"

namespace {

// The request scope open on this thread (the outermost one).
thread_local RequestVersions* t_Scope = nullptr;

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

void RequestVersions::CheckUnchanged() {
  if (t_Scope == nullptr) return;
  for (const File& file : t_Scope->m_Files) {
    ImageFileEntry* entry = file.entry.get();
    const platform::OpenedFile* opened = entry->Reader()->Opened();
    if (opened == nullptr) continue;
    const platform::FileIdentity now = platform::IdentifyOpenFile(opened->Handle());
    if (!platform::DataChanged(entry->Identity(), now)) continue;
    entry->Pool().RetireEntry(entry);
    throw ERROR_STRING("Image file %s changed while it was read",
                       WideToAnsi(file.names.front()).c_str());
  }
}

const platform::FileIdentity* RequestVersions::Recorded(std::u16string_view path) {
  if (t_Scope == nullptr || t_Scope->m_Files.empty()) return nullptr;
  const std::vector<File>& files = t_Scope->m_Files;
  for (const File& file : files) {
    if (std::find(file.names.begin(), file.names.end(), path) != file.names.end())
      return &file.identity;
  }
  // Another spelling: the same directory entry (whatever a link there
  // points to by now), the same path once resolved, or the same file now.
  const std::string narrow = WideToAnsi(path);
  const std::string entryName = platform::ResolveEntryName(narrow.c_str());
  if (!entryName.empty()) {
    for (const File& file : files) {
      if (std::find(file.entryNames.begin(), file.entryNames.end(), entryName) !=
          file.entryNames.end())
        return &file.identity;
    }
  }
  const std::string resolved = platform::ResolvePath(narrow.c_str());
  if (!resolved.empty()) {
    for (const File& file : files)
      if (file.resolved == resolved) return &file.identity;
  }
  const platform::FileIdentity now = platform::IdentifyFile(narrow.c_str());
  if (now.known) {
    for (const File& file : files) {
      if (file.identity.device == now.device && file.identity.inode == now.inode)
        return &file.identity;
    }
  }
  return nullptr;
}

void RequestVersions::Record(ImageFilePool& pool, ImageFileEntry* entry, std::u16string_view name) {
  if (t_Scope == nullptr || entry == nullptr || !entry->Identity().known) return;
  const std::string narrow = WideToAnsi(name);
  std::string entryName = platform::ResolveEntryName(narrow.c_str());
  for (File& file : t_Scope->m_Files) {
    if (file.identity != entry->Identity()) continue;
    if (std::find(file.names.begin(), file.names.end(), name) == file.names.end())
      file.names.emplace_back(name);
    if (!entryName.empty() && std::find(file.entryNames.begin(), file.entryNames.end(),
                                        entryName) == file.entryNames.end())
      file.entryNames.push_back(std::move(entryName));
    return;
  }
  pool.AddUser(entry);
  EntryRef held(pool, entry);  // given back even when the record cannot be kept
  File file{{std::u16string(name)},
            {},
            platform::ResolvePath(narrow.c_str()),
            entry->Identity(),
            std::move(held)};
  if (!entryName.empty()) file.entryNames.push_back(std::move(entryName));
  t_Scope->m_Files.push_back(std::move(file));
}
