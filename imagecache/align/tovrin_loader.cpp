// Loading the alignment library (see tovrin_loader.h).
#include "imagecache/align/tovrin_loader.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include "foundation/library_globals.h"
#include "foundation/log_file.h"
#include "platform/ticks.h"

// A null ticks source means the platform monotonic counter. A null log is resolved to g_Log at
// each load, not here.
TovrinLoader::TovrinLoader(TickSource ticks, TEXT_OUTPUT* log)
    : m_Ticks(ticks ? ticks : &platform::MonotonicTicks), m_Log(log) {}

TovrinLoader::~TovrinLoader() { Release(); }

uint32_t TovrinLoader::Now() const { return m_Ticks(); }

// Adds the trailing '/' so the folder can be joined directly with kFileName; an empty folder stays
// empty, meaning g_ProgramFolder.
void TovrinLoader::SetFolder(const std::string& folder) {
  MUTEX_LOCK guard(m_Lock);
  m_Folder = folder;
  if (!m_Folder.empty() && m_Folder.back() != '/') m_Folder += '/';
}

// Runs under m_Lock from Use. The attempt is counted and timed before anything can fail, so a
// missing folder, a missing file or a bad library all wait the full interval. The unsigned
// difference survives wraparound: a last attempt at 0xFFFFFF00 and now 5 give 261, under 2000.
bool TovrinLoader::EnsureLoaded() {
  if (m_Handle) return true;
  const uint32_t now = m_Ticks();
  if (m_Attempted && now - m_LastAttempt < kRetryInterval) return false;
  m_Attempted = true;
  m_LastAttempt = now;
  ++m_Attempts;
  const std::string folder = m_Folder.empty() ? std::string(g_ProgramFolder) : m_Folder;
  // g_ProgramFolder is read at each attempt, so it can become known later; a relative or empty
  // folder is refused.
  if (folder.empty() || folder[0] != '/') return false;  // only an absolute path, never a search
  const std::string path = folder + kFileName;
  struct stat info;
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  TEXT_OUTPUT& log = m_Log ? *m_Log : g_Log;
  LogPrintf(log, "DRIVER: loading Tovrin.dll");
  // RTLD_NOW resolves every symbol here, so a library with missing dependencies fails at load
  // rather than at its first call.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    LogPrintf(log, "DRIVER: cannot load %s: %s", path.c_str(), why ? why : "unknown error");
    return false;
  }
  TovrinEntries entries;
  entries.calculateOffset2 =
      reinterpret_cast<CalculateOffset2Fn>(dlsym(handle, "CalculateOffset2"));
  entries.calculateOffset = reinterpret_cast<CalculateOffsetFn>(dlsym(handle, "CalculateOffset"));
  // The library is kept only if at least one entry point exists.
  if (!entries.calculateOffset2 && !entries.calculateOffset) {
    LogPrintf(log, "DRIVER: freeing TOVRIN.DLL");
    dlclose(handle);
    return false;
  }
  // m_Handle is set only on success, so a non-null handle means the entries are valid and no
  // further attempts are made.
  m_Handle = handle;
  m_Entries = entries;
  return true;
}

// The lock is held while use runs, so calls into the library run one at a time and Release cannot
// close it mid-call.
bool TovrinLoader::Use(const std::function<void(const TovrinEntries&)>& use) {
  MUTEX_LOCK guard(m_Lock);
  if (!EnsureLoaded()) return false;
  use(m_Entries);
  return true;
}

void TovrinLoader::Release() {
  MUTEX_LOCK guard(m_Lock);
  if (!m_Handle) return;
  dlclose(m_Handle);
  m_Handle = nullptr;
  m_Entries = TovrinEntries{};
}

bool TovrinLoader::Loaded() {
  MUTEX_LOCK guard(m_Lock);
  return m_Handle != nullptr;
}

int TovrinLoader::AttemptCount() {
  MUTEX_LOCK guard(m_Lock);
  return m_Attempts;
}

TovrinLoader& TheTovrinLoader() {
  // Allocated and never deleted, so no destructor runs at exit; ReleaseTovrinAtExit closes the
  // library instead.
  static TovrinLoader* loader = new TovrinLoader();
  return *loader;
}

void ReleaseTovrinAtExit() { TheTovrinLoader().Release(); }
