#include "imagecache/pool/request_versions.h"

#include <utility>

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

const platform::FileIdentity* RequestVersions::Recorded(std::u16string_view path) {
  if (t_Scope == nullptr) return nullptr;
  for (const File& file : t_Scope->m_Files)
    if (file.path == path) return &file.identity;
  return nullptr;
}

void RequestVersions::Record(ImageFilePool& pool, ImageFileEntry* entry) {
  if (t_Scope == nullptr || entry == nullptr || !entry->Identity().known) return;
  const std::u16string_view path(entry->Reader()->Path());
  if (Recorded(path) != nullptr) return;
  pool.AddUser(entry);
  EntryRef held(pool, entry);  // given back even when the record cannot be kept
  t_Scope->m_Files.push_back(File{std::u16string(path), entry->Identity(), std::move(held)});
}
