// LibraryInit, the allocation-failure handler and AssertFailed.
#include "foundation/library_init.h"

#include <atomic>
#include <cinttypes>
#include <cstring>
#include <new>
#include <string>

#include "foundation/errors.h"
#include "foundation/fault_translator.h"
#include "foundation/file_system.h"
#include "foundation/library_globals.h"
#include "foundation/locks.h"
#include "foundation/log_file.h"
#include "foundation/messages.h"
#include "foundation/paths.h"
#include "foundation/strings.h"
#include "platform/memory_info.h"
#include "platform/system_info.h"
#include "platform/threads.h"
#include "platform/ticks.h"

namespace {

// Constant-initialised: nothing here runs code when the library loads. The
// override text is built by the first override and never destroyed.
constinit MUTEX s_OverrideLock;
constinit std::string* s_ModuleOverride VQ_GUARDED_BY(s_OverrideLock) = nullptr;
constinit bool s_HasOverride VQ_GUARDED_BY(s_OverrideLock) = false;

// The module file's full path as the system gives it (with its "lib").
bool ModulePath(std::string* path) {
  {
    MUTEX_LOCK lock(s_OverrideLock);
    if (s_HasOverride) {
      *path = *s_ModuleOverride;
      return !path->empty();
    }
  }
  if (g_ModuleHandle == nullptr) return false;
  *path = platform::ModuleFilePath(g_ModuleHandle);
  return !path->empty();
}

// The two ticks of the allocation-failure handler: the previous failure and
// the start of the current run. Atomic, as any thread may fail.
std::atomic<uint32_t> s_LastFailure{0};
std::atomic<uint32_t> s_RunStart{0};

std::atomic<uint32_t (*)()> s_Ticks{nullptr};
std::atomic<void (*)(uint32_t)> s_Sleep{nullptr};
std::atomic<void (*)(int64_t*, int64_t*)> s_MemoryStatus{nullptr};

constexpr char kNoMemoryFormat[] = "Not enough memory. %zu bytes requested. %" PRId64
                                   " bytes available. %" PRId64 " user bytes free.";

void NewHandler() { OutOfMemoryHandler(0); }

// Replaces g_ProgramFolder. The library's preparation runs once per process
// before other threads use the folder; the text a second preparation (tests)
// replaces is freed.
void SetProgramFolder(const std::string& folder) {
  static char* s_Folder = nullptr;
  char* text = new char[folder.size() + 1];
  std::memcpy(text, folder.c_str(), folder.size() + 1);
  char* previous = s_Folder;
  s_Folder = text;
  g_ProgramFolder = text;
  delete[] previous;
}

}  // namespace

std::string VelqorModuleFileName() {
  std::string path;
  if (!ModulePath(&path)) return {};
  size_t slash = path.rfind('/');
  size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  if (path.compare(nameStart, 3, "lib") == 0 && path.size() > nameStart + 3)
    path.erase(nameStart, 3);
  return path;
}

void SetModuleFileNameOverride(const char* path) {
  MUTEX_LOCK lock(s_OverrideLock);
  s_HasOverride = path != nullptr;
  if (s_ModuleOverride == nullptr) s_ModuleOverride = new std::string;
  *s_ModuleOverride = path != nullptr ? path : "";
}

void SetMemoryHandlerHooks(const MEMORY_HANDLER_HOOKS& hooks) {
  s_Ticks.store(hooks.ticks);
  s_Sleep.store(hooks.sleep);
  s_MemoryStatus.store(hooks.memoryStatus);
}

void ResetMemoryHandlerState() {
  s_LastFailure.store(0);
  s_RunStart.store(0);
}

int OutOfMemoryHandler(size_t size) {
  int64_t physical = -1, available = -1;
  auto status = s_MemoryStatus.load();
  (status != nullptr ? status : &platform::MemoryStatus)(&physical, &available);
  LogPrintf(g_Log, kNoMemoryFormat, size, physical, available);

  auto ticks = s_Ticks.load();
  uint32_t now = ticks != nullptr ? ticks() : platform::MonotonicTicks();
  uint32_t sincePrevious = now - s_LastFailure.load();
  if (sincePrevious < 400 && now - s_RunStart.load() > 5000)
    throw ERROR_STRING(kNoMemoryFormat, size, physical, available);
  if (sincePrevious > 500) s_RunStart.store(now);
  s_LastFailure.store(now);
  auto sleep = s_Sleep.load();
  (sleep != nullptr ? sleep : &platform::SleepMilliseconds)(200);
  return 1;
}

void InstallOutOfMemoryHandler() { std::set_new_handler(&NewHandler); }

void AssertFailed(unsigned value) {
  g_Log.Flush();
  throw ERROR_RES(IDS_ASSERT_FAILED, value);
}

void LibraryInit(const void* module, int startLog, int installHandlers) {
  // The module; the resource module is Velqor itself (the language
  // texts are a data catalogue, not a module).
  g_ModuleHandle = module;
  g_ResourceModule = module;

  // The debug flag.
  g_DebugFlag = PathExists("debug.flg");

  // The handlers.
  if (installHandlers) {
    InstallOutOfMemoryHandler();
    if (!g_DebugFlag) InstallSeTranslator();
  }

  // The program folder: the module's path cut after its last separator
  // (else the root), of any length: every file the library keeps beside
  // itself (its ini file, log, drivers, alignment and panel libraries,
  // language catalogue) is named from it whole.
  std::string path;
  ModulePath(&path);
  std::string folder;
  if (size_t slash = path.rfind('/'); slash != std::string::npos) {
    folder = path.substr(0, slash + 1);
  }  // ':' is an ordinary character here (no drive letters)
  if (folder.empty()) folder = "/";
  SetProgramFolder(folder);

  // The language catalogue, only from the program folder.
  ClearLibraryMessageOverrides();
  const std::string catalogue = folder + "orlimo.txt";
  if (PathExists(catalogue.c_str())) LoadLibraryMessageCatalogue(catalogue.c_str());

  // The program log.
  if (startLog) g_Log.Start();

  // The computer name.
  platform::ComputerName(g_ComputerName, sizeof g_ComputerName);
}
