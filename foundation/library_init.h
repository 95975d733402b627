// Preparing the foundation library once per process (LibraryInit) and the
// failure helpers every catch clause and assertion uses: the handler of
// failed allocations, AssertFailed, and the name of Velqor's module file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Fills the foundation globals (library_globals.h) in this order: module
// handle and resource module; g_DebugFlag ("debug.flg" in the current
// folder); when installHandlers: the allocation-failure handler for the
// process and, unless g_DebugFlag, the fault translator for this thread;
// g_ProgramFolder (of any length); the language catalogue "orlimo.txt" from the program folder when
// present; when startLog: g_Log.Start() ("Start log"); g_ComputerName. module is an address inside
// Velqor's module.
void LibraryInit(const void* module, int startLog, int installHandlers);

// Velqor's module file as names are derived from it: the full path of the
// module holding g_ModuleHandle with a "lib" prefix of its file name dropped
// ("/opt/v/libVelqor.so" gives "/opt/v/Velqor.so"), so the log is
// Velqor.log and the ini file Velqor.INI. Whole at any length; empty
// without a module handle.
std::string VelqorModuleFileName();
// Tests name the module file themselves; null goes back to the module.
void SetModuleFileNameOverride(const char* path);

// The handler of failed allocations. Logs "Not enough memory. %d bytes
// requested. %d bytes available. %d user bytes free." (the figures are
// 64-bit), then: when this failure follows the previous one by less than
// 400 ms and the current run of failures began more than 5000 ms ago, throws
// ERROR_STRING with the same text; when it follows the previous one by more
// than 500 ms a new run begins now; otherwise it waits 200 ms and returns 1
// (retry the allocation).
int OutOfMemoryHandler(size_t size);

// The clock, sleep and memory figures of the handler; tests inject theirs
// (null puts back the system's).
struct MEMORY_HANDLER_HOOKS {
  uint32_t (*ticks)() = nullptr;
  void (*sleep)(uint32_t milliseconds) = nullptr;
  void (*memoryStatus)(int64_t* availablePhysical, int64_t* availableVirtual) = nullptr;
};
void SetMemoryHandlerHooks(const MEMORY_HANDLER_HOOKS& hooks);
// Forgets the ticks of earlier failures (both 0, as at load).
void ResetMemoryHandlerState();

// Installs OutOfMemoryHandler as the process's new-handler (the standard
// new-handler does not see the requested size, so it logs 0 bytes).
void InstallOutOfMemoryHandler();

// Flushes the program log and throws ERROR_RES 18525 ("Assert failed: %x").
[[noreturn]] void AssertFailed(unsigned value);
