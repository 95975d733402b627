// Velqor's global objects, built in this one file in their start-up order,
// and the library entry: its attach (the server state's setup) runs when the
// library is loaded, after every other object of the library is built; its
// detach (VelqorShutdown) runs first when the library is unloaded or the
// process exits.
//
// Start-up order (each item is built after the ones above it):
//   1. the program log g_Log (foundation; storage that is never destroyed)
//   2. the blend-table lock of the raster line operations
//   3. the character sets of CDataFile (foundation; constant)
//   4. the block-owner lock of the block consumers
//   5. the output driver registry (empty) and 6. the driver lock
//   7. the conflict lock and the render lock of the image caches
//   8. the image-file pool (its threads start with the first image request)
//   9. the init lock
//  10. the server state (not initialised)
//  11. g_ProgramIni (foundation; constant, no destructor)
//  12. the preview-job lock, 13. the ZRL library lock, 14. the job-view lock
//  15. the release of the image alignment library at exit
// Items 2, 4 to 8 and 12 to 15 join here, in their places, with the modules
// that own them. Locks are never destroyed (they may still be held by
// threads that run while the process exits), so "destroying" them at unload
// is leaving them be.
//
// This file must be the last object of libVelqor.so's link (service/
// CMakeLists.txt): objects are built in link order, and the entry below uses
// the foundation's objects.
#include "service/velqor_globals.h"

#include <atomic>
#include <charconv>
#include <cstring>
#include <mutex>
#include <exception>
#include <new>
#include <utility>

#include "foundation/ini_file.h"
#include "foundation/log_file.h"
#include "platform/export.h"

#include "imagecache/align/tovrin_loader.h"
#include "imagecache/pool/image_file_pool.h"
#include "imagefiles/opener/image_file_opener.h"
#include "imagefiles/palette/colour_palette.h"
#include "service/drivers/driver_registry.h"
#include "service/preview_jobs.h"

namespace {

// Storage whose object is built here, in order, and never destroyed.
template <class T>
class NEVER_DESTROYED {
 public:
  template <class... Args>
  explicit NEVER_DESTROYED(Args&&... args) {
    ::new (static_cast<void*>(m_Storage)) T(std::forward<Args>(args)...);
  }
  NEVER_DESTROYED(const NEVER_DESTROYED&) = delete;
  NEVER_DESTROYED& operator=(const NEVER_DESTROYED&) = delete;
  T& Get() { return *std::launder(reinterpret_cast<T*>(m_Storage)); }

 private:
  alignas(T) unsigned char m_Storage[sizeof(T)];
};

// 5. The output driver registry (empty; drivers are found at the first
// output) with 6. its driver lock. Never destroyed: an output still running
// while the process exits keeps its driver; idle ones are freed at detach.
NEVER_DESTROYED<DriverRegistry> s_DriverRegistry;
// 8. The image-file pool, opening files through openImageFile. Its threads
// start with the first selected file; it is stopped at unload and never
// destroyed (a thread that did not stop in time may still use it).
NEVER_DESTROYED<ImageFilePool> s_ImageFilePool(
    [](const char16_t* name, const double distortion[2]) { return openImageFile(name, distortion); });
// 9. The init lock.
NEVER_DESTROYED<CRIT_SECTION> s_InitLock;
// 10. The server state.
NEVER_DESTROYED<ServerState> s_ServerState(s_InitLock.Get());
// 12. The running preview jobs with the preview-job lock (never destroyed:
// a job may still run while the process exits).
NEVER_DESTROYED<PreviewJobs> s_PreviewJobs;

std::atomic<bool> s_ShutDown{false};

void LogLine(const char* text) noexcept {
  try {
    g_Log.WriteA(text);
  } catch (...) {
  }
}

// The library entry. Its attach runs the server state's setup with Velqor's
// module; nothing may leave it (there is nobody to catch an exception while
// the library loads), so a failed setup is logged, answered with
// "DLLMain Entry exit (0)", and each native then tries the setup again and
// answers its failure reply.
class LIBRARY_ENTRY {
 public:
  LIBRARY_ENTRY() noexcept {
    int result = 0;
    try {
      result = g_ServerState.Init(reinterpret_cast<const void*>(&VelqorShutdown));
    } catch (const std::exception& error) {
      LogException(error);
    } catch (...) {
      LogUnknownException();
    }
    LogLine(result != 0 ? "DLLMain Entry exit (1)" : "DLLMain Entry exit (0)");
  }
  ~LIBRARY_ENTRY() { VelqorShutdown(); }
  LIBRARY_ENTRY(const LIBRARY_ENTRY&) = delete;
  LIBRARY_ENTRY& operator=(const LIBRARY_ENTRY&) = delete;
};

}  // namespace

DriverRegistry& g_DriverRegistry = s_DriverRegistry.Get();
CRIT_SECTION& g_InitLock = s_InitLock.Get();
ServerState& g_ServerState = s_ServerState.Get();
PreviewJobs& g_PreviewJobs = s_PreviewJobs.Get();

ImageFilePool& VelqorImagePool() {
  // The pool's settings are read once, at its first use by a native (after
  // the setup has located the ini file): [threads] count, [queue] size,
  // [memory] mode and limit.
  static std::once_flag configured;
  std::call_once(configured, [] {
    ImageFilePool& pool = s_ImageFilePool.Get();
    PrefetchSettings prefetch;
    prefetch.threads = INI_SECTION(g_ProgramIni, "threads").ReadInt("count", prefetch.threads);
    prefetch.queueSize = INI_SECTION(g_ProgramIni, "queue").ReadInt("size", prefetch.queueSize);
    pool.Prefetcher().SetSettings(prefetch);
    TileMemoryPolicy memory;
    INI_SECTION section(g_ProgramIni, "memory");
    memory.mode = section.ReadInt("mode", 0);
    char limit[32];
    section.ReadString("limit", "", limit, sizeof limit);
    if (limit[0] != 0) {
      long long value = 0;
      auto parsed = std::from_chars(limit, limit + std::strlen(limit), value);
      if (parsed.ec == std::errc() && value > 0) memory.limit = uint64_t(value);
    }
    pool.TileMemory().SetPolicy(memory);
  });
  return s_ImageFilePool.Get();
}

void VelqorShutdown() noexcept {
  if (s_ShutDown.exchange(true)) return;
  // The library entry's detach.
  LogLine("DLLMain Exit(A)");
  try {
    saveColorPalette();
  } catch (const std::exception& error) {
    LogException(error);
  } catch (...) {
    LogUnknownException();
  }
  LogLine("DLLMain Exit(B)");
  // The global objects, last built first: 15. the image alignment library
  // ("DRIVER: freeing TOVRIN.DLL" when it was loaded).
  try {
    ReleaseTovrinAtExit();
  } catch (...) {
  }
  // 10. The server state ends the log ("Closing", "Close Log").
  try {
    g_ServerState.Close();
  } catch (...) {
  }
  // 8. The pool's threads, stopped within 2000 ms of the first request; a
  // pool whose thread did not stop stays as it is.
  try {
    VelqorImagePool().Shutdown();
  } catch (...) {
  }
  // 5. Drivers no output holds any more (their lines go to the closed log
  // and are dropped).
  try {
    g_DriverRegistry.FreeIdleLibraries();
  } catch (...) {
  }
}

namespace {
// Built last: the entry's attach runs once everything above exists.
LIBRARY_ENTRY s_LibraryEntry;
}  // namespace
