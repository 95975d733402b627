// Velqor's global objects and the library entry. The entry is the only code
// of Velqor that runs when the library is loaded: it builds the global objects
// by explicit calls, in their start-up order, then runs its attach (the
// server state's setup); at unload its detach (VelqorShutdown) runs first and
// then ends the objects in the reverse order. Nothing depends on the order in
// which objects are linked.
//
// Start-up order (each item is built after the ones above it):
//   1. the program log g_Log (foundation)
//   2. the blend-table lock of the raster line operations
//   3. the character sets of CDataFile (foundation; constant)
//   4. the block-owner lock of the block consumers
//   5. the output driver registry (empty) and 6. the driver lock
//   7. the conflict lock and the render lock of the image caches
//   8. the image-file pool (its threads start with the first image request)
//   9. the init lock
//  10. the server state (not initialised)
//  11. g_ProgramIni (foundation; no destructor)
//  12. the preview-job lock, 13. the ZRL library lock, 14. the job-view lock
//  15. the release of the image alignment library at exit
// Objects that need no code to exist (the program log, the locks, the
// character sets, g_ProgramIni) are constant-initialised (constinit where
// they are defined): they exist before any code of the process runs, so
// they come first whatever their place in the list. The others (5, 8, 10, 12) are
// built here by BuildGlobalObjects, called by the entry. Locks are never
// destroyed (they may still be held by threads that run while the process
// exits), so "destroying" them at unload is leaving them be.
#include "service/velqor_globals.h"

#include <atomic>
#include <charconv>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <utility>

#include "foundation/ini_file.h"
#include "foundation/log_file.h"
#include "platform/export.h"

#include "imagecache/align/tovrin_loader.h"
#include "imagecache/pool/image_file_pool.h"
#include "imagefiles/opener/image_file_opener.h"
#include "imagefiles/palette/colour_palette.h"
#include "service/analysis/align_measure.h"
#include "service/drivers/driver_registry.h"
#include "service/preview_jobs.h"

namespace {

// Storage of a global object: constant-initialised (holds nothing at load),
// its object built by an explicit Build call and never destroyed. References
// to the object may be taken before it is built.
template <class T>
union GLOBAL_OBJECT {
 public:
  constexpr GLOBAL_OBJECT() : m_Nothing() {}
  ~GLOBAL_OBJECT() {}
  GLOBAL_OBJECT(const GLOBAL_OBJECT&) = delete;
  GLOBAL_OBJECT& operator=(const GLOBAL_OBJECT&) = delete;

  template <class... Args>
  void Build(Args&&... args) {
    ::new (static_cast<void*>(&m_Object)) T(std::forward<Args>(args)...);
  }
  constexpr T& Get() { return m_Object; }

 private:
  char m_Nothing;
  T m_Object;
};

// 5. The output driver registry (empty; drivers are found at the first
// output) with 6. its driver lock. Never destroyed: an output still running
// while the process exits keeps its driver; idle ones are freed at detach.
constinit GLOBAL_OBJECT<DriverRegistry> s_DriverRegistry;
// 8. The image-file pool, opening files through openImageFile. Its threads
// start with the first selected file; at unload they are stopped and the
// files nobody reads any more are destroyed with their swap files. The pool
// object itself is never destroyed (a Java thread still inside a native, or
// a thread that did not stop in time, may still use it).
constinit GLOBAL_OBJECT<ImageFilePool> s_ImageFilePool;
// 9. The init lock.
constinit CRIT_SECTION s_InitLock;
// 10. The server state.
constinit GLOBAL_OBJECT<ServerState> s_ServerState;
// 12. The running preview jobs with the preview-job lock (never destroyed:
// a job may still run while the process exits).
constinit GLOBAL_OBJECT<PreviewJobs> s_PreviewJobs;

// Builds the objects that need code to exist, in their start-up order (see
// the list at the top); called once, by the library entry.
void BuildGlobalObjects() {
  s_DriverRegistry.Build();
  s_ImageFilePool.Build([](const char16_t* name, const double distortion[2]) {
    return openImageFile(name, distortion);
  });
  s_ServerState.Build(s_InitLock);
  s_PreviewJobs.Build();
}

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
    BuildGlobalObjects();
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

constinit DriverRegistry& g_DriverRegistry = s_DriverRegistry.Get();
constinit CRIT_SECTION& g_InitLock = s_InitLock;
constinit ServerState& g_ServerState = s_ServerState.Get();
constinit PreviewJobs& g_PreviewJobs = s_PreviewJobs.Get();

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
  // ("DRIVER: freeing TOVRIN.DLL" when it was loaded), and the private
  // folder of its strips with the strip files.
  try {
    ReleaseTovrinAtExit();
  } catch (...) {
  }
  removeAlignStripFolder(true);
  // 10. The server state ends the log ("Closing", "Close Log").
  try {
    g_ServerState.Close();
  } catch (...) {
  }
  // 8. The pool's threads, stopped within 2000 ms of the first request,
  // then its files: every entry nobody reads any more is destroyed with its
  // swap files; those still read keep their files but their swap files'
  // names leave the disk. A pool whose thread did not stop stays as it is.
  try {
    ImageFilePool& pool = VelqorImagePool();
    if (pool.Shutdown()) pool.ReleaseFiles();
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
// The library entry: the one object of Velqor built by code at load.
LIBRARY_ENTRY s_LibraryEntry;
}  // namespace
