#include "service/analysis/export_lock.h"

#include <set>
#include <utility>

#include "foundation/locks.h"

namespace {

// Plain storage, made at the first export and never destroyed.
struct HeldNames {
  MUTEX lock;
  CONDITION released;
  std::set<std::u16string> held VQ_GUARDED_BY(lock);
  std::function<void(const std::u16string&)> waitHook VQ_GUARDED_BY(lock);
};

HeldNames& Names() {
  static HeldNames& names = *new HeldNames;
  return names;
}

}  // namespace

ExportNameLock::ExportNameLock(std::u16string key) : m_Key(std::move(key)) {
  HeldNames& names = Names();
  std::function<void(const std::u16string&)> hook;
  {
    MUTEX_LOCK lock(names.lock);
    if (names.held.insert(m_Key).second) return;
    hook = names.waitHook;
  }
  // Called without the lock: the hook may take locks of the test's own.
  if (hook) hook(m_Key);
  MUTEX_LOCK lock(names.lock);
  while (!names.held.insert(m_Key).second) names.released.Wait(lock);
}

ExportNameLock::~ExportNameLock() {
  HeldNames& names = Names();
  MUTEX_LOCK lock(names.lock);
  names.held.erase(m_Key);
  names.released.NotifyAll();
}

void ExportNameLock::SetWaitHookForTests(std::function<void(const std::u16string&)> hook) {
  HeldNames& names = Names();
  MUTEX_LOCK lock(names.lock);
  names.waitHook = std::move(hook);
}
