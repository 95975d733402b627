// The format log hooks.
#include "imagefiles/loghooks/format_log_hooks.h"

#include <atomic>
#include <mutex>

#include "foundation/diag_log.h"

namespace {

std::once_flag s_Once;
std::atomic<bool> s_Installed{false};

}  // namespace

void installFormatLogHooks() {
  // The flag is read first so that the image files' constructors on the
  // pool's threads only read it once the hooks are in place.
  if (s_Installed.load(std::memory_order_acquire)) return;
  std::call_once(s_Once, [] {
    // The ZRL library's error reports join here (zvsetperror with the ZRL
    // adapter's hook) once the ZRL image file is part of the library.
    g_ErrorCallback.store(&ProgramLogErrorWriter);
    g_DebugCallback.store(&ProgramLogInfoWriter);
    s_Installed.store(true, std::memory_order_release);
  });
}

bool formatLogHooksInstalled() { return s_Installed.load(std::memory_order_acquire); }
