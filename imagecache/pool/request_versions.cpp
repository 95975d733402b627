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
  m_OuterLooks = platform::SetThreadNameLooks(this);
}

RequestVersions::~RequestVersions() {
  if (!m_Active) return;
  t_Scope = nullptr;
  platform::SetThreadNameLooks(m_OuterLooks);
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
  if (t_Scope == nullptr) return nullptr;
  const std::vector<File>& files = t_Scope->m_Files;
  for (const File& file : files) {
    if (std::find(file.names.begin(), file.names.end(), path) != file.names.end())
      return &file.identity;
  }
  const std::string narrow = WideToAnsi(path);
  // A name looked at before: the file it named then.
  for (const Looked& looked : t_Scope->m_Looks)
    if (looked.name == narrow && looked.identity.known) return &looked.identity;
  if (files.empty()) return nullptr;
  // Another name of a recorded file: another spelling, a link to it or
  // another hard link, as the name stands now.
  const platform::FileIdentity now = platform::IdentifyFile(narrow.c_str());
  for (const File& file : files)
    if (platform::SameFile(file.identity, now)) return &file.identity;
  return nullptr;
}

const platform::OpenedFile* RequestVersions::HeldFile(const platform::FileIdentity& identity) {
  if (t_Scope == nullptr || !identity.known) return nullptr;
  for (const File& file : t_Scope->m_Files)
    if (file.identity == identity) return file.entry->Reader()->Opened();
  return nullptr;
}

bool RequestVersions::NameMovedOn(std::u16string* moved) const {
  for (const File& file : m_Files) {
    for (const std::u16string& name : file.names) {
      const platform::FileIdentity now = platform::IdentifyFile(WideToAnsi(name).c_str());
      if (platform::SameFile(file.identity, now)) continue;
      *moved = name;
      return true;
    }
  }
  for (const Looked& looked : m_Looks) {
    if (platform::SameLook(looked.identity, platform::IdentifyFile(looked.name.c_str()))) continue;
    *moved = AnsiToWide(looked.name);
    return true;
  }
  for (const Listed& listed : m_Listings) {
    if (platform::ListNamesNow(listed.pattern.c_str(), listed.filter) == listed.names) continue;
    *moved = AnsiToWide(listed.pattern);
    return true;
  }
  return false;
}

platform::NameLook RequestVersions::Look(const char* path) {
  const std::string_view name(path);
  for (const File& file : m_Files) {
    for (const std::u16string& selected : file.names)
      if (WideToAnsi(selected) == name) return platform::NameLook{file.identity, false};
  }
  for (const Looked& looked : m_Looks)
    if (looked.name == name) return platform::NameLook{looked.identity, false};
  // A first look: it reads the disk, then every name of the request and
  // this one again must still name what they named (as for a new
  // selection, see Record).
  const platform::FileIdentity now = platform::IdentifyFile(path);
  if (m_MovedOn.empty()) {
    std::u16string moved;
    if (NameMovedOn(&moved)) {
      m_MovedOn = moved;
    } else if (!platform::SameLook(now, platform::IdentifyFile(path))) {
      m_MovedOn = AnsiToWide(name);
    }
  }
  m_Looks.push_back(Looked{std::string(name), now});
  return platform::NameLook{now, true};
}

platform::NameListing RequestVersions::List(const char* pattern,
                                            const platform::NameFilter& filter) {
  const std::string_view text(pattern);
  for (const Listed& listed : m_Listings)
    if (listed.pattern == text && listed.filter.key == filter.key)
      return platform::NameListing{listed.names, false};
  // A first listing: as a first look, every name and listing of the
  // request, and then this one again, must still find what they found.
  std::vector<std::string> names = platform::ListNamesNow(pattern, filter);
  if (m_MovedOn.empty()) {
    std::u16string moved;
    if (NameMovedOn(&moved)) {
      m_MovedOn = moved;
    } else if (platform::ListNamesNow(pattern, filter) != names) {
      m_MovedOn = AnsiToWide(text);
    }
  }
  m_Listings.push_back(Listed{std::string(text), filter, names});
  return platform::NameListing{std::move(names), true};
}

bool RequestVersions::Note(const char* text) {
  if (std::find(m_Notes.begin(), m_Notes.end(), text) != m_Notes.end()) return false;
  m_Notes.emplace_back(text);
  return true;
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
  std::u16string moved;
  if (t_Scope->NameMovedOn(&moved)) {
    t_Scope->m_MovedOn = moved;
  } else if (!platform::SameFile(entry->Identity(),
                                 platform::IdentifyFile(WideToAnsi(name).c_str()))) {
    t_Scope->m_MovedOn = name;
  }
  if (!t_Scope->m_MovedOn.empty()) ThrowChanged(t_Scope->m_MovedOn);
  if (same != nullptr) {
    same->names.emplace_back(name);
    return;
  }
  // A name looked at before is a selected one from now on.
  const std::string narrow = WideToAnsi(name);
  std::erase_if(t_Scope->m_Looks, [&](const Looked& looked) { return looked.name == narrow; });
  pool.AddUser(entry);
  EntryRef held(pool, entry);  // given back even when the record cannot be kept
  t_Scope->m_Files.push_back(File{{std::u16string(name)}, entry->Identity(), std::move(held)});
}

void RequestVersions::MarkMovedOn(std::u16string_view name) {
  if (t_Scope != nullptr && t_Scope->m_MovedOn.empty()) t_Scope->m_MovedOn = name;
}
