// TovrinLoader: finds and loads the outside alignment library "tovrin.so"
// at run time and hands out its two entry points (CalculateOffset2, the
// newer, and CalculateOffset). The library is loaded only by absolute path
// from Velqor's own folder (never from the current folder or the library
// search path), and a failed load is retried at most once per 2000 ms.
//
// One process-wide loader (TheTovrinLoader) serves computeAlignOffset; tests
// make their own with a folder, a clock and a log of their choice. All
// members may be called from any thread: one lock guards the handle and the
// entry points, and is held while a caller uses them, so the library is
// never freed under a running call.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "foundation/locks.h"

class TEXT_OUTPUT;

using CalculateOffset2Fn = int (*)(int width, int height, const uint8_t* second,
                                   const uint8_t* first, int factor, int32_t* x, int32_t* y,
                                   int mode);
using CalculateOffsetFn = int (*)(int width, int height, const uint8_t* second,
                                  const uint8_t* first, int factor, int32_t* x, int32_t* y);

struct TovrinEntries {
  CalculateOffset2Fn calculateOffset2 = nullptr;
  CalculateOffsetFn calculateOffset = nullptr;
};

class TovrinLoader {
 public:
  // Milliseconds, 32 bits, compared by unsigned difference.
  using TickSource = uint32_t (*)();
  static constexpr uint32_t kRetryInterval = 2000;
  static constexpr const char* kFileName = "tovrin.so";

  // ticks null: the monotonic tick counter; log null: the program log.
  explicit TovrinLoader(TickSource ticks = nullptr, TEXT_OUTPUT* log = nullptr);
  ~TovrinLoader();
  TovrinLoader(const TovrinLoader&) = delete;
  TovrinLoader& operator=(const TovrinLoader&) = delete;

  // The folder searched, ending in '/'. Empty (the default): Velqor's own
  // folder as the library preparation found it (g_ProgramFolder); while that
  // is unknown, nothing is loaded.
  void SetFolder(const std::string& folder);

  // Loads the library when needed and allowed, then runs use with its entry
  // points under the loader lock. False (use not run) when the library is
  // not available.
  bool Use(const std::function<void(const TovrinEntries&)>& use);

  // Frees the library when loaded (at unload).
  void Release();

  bool Loaded();
  // Load attempts made so far (tests).
  int AttemptCount();
  uint32_t Now() const;

 private:
  bool EnsureLoaded() VQ_REQUIRES(m_Lock);

  MUTEX m_Lock;
  TickSource m_Ticks;
  TEXT_OUTPUT* m_Log;
  std::string m_Folder VQ_GUARDED_BY(m_Lock);
  bool m_Attempted VQ_GUARDED_BY(m_Lock) = false;
  uint32_t m_LastAttempt VQ_GUARDED_BY(m_Lock) = 0;
  int m_Attempts VQ_GUARDED_BY(m_Lock) = 0;
  void* m_Handle VQ_GUARDED_BY(m_Lock) = nullptr;
  TovrinEntries m_Entries VQ_GUARDED_BY(m_Lock);
};

// The process-wide loader (built on first use, never destroyed).
TovrinLoader& TheTovrinLoader();
// Frees the process-wide loader's library; the unload sequence calls it.
void ReleaseTovrinAtExit();
