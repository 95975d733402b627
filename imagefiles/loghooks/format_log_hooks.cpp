// The format log hooks.
#include "imagefiles/loghooks/format_log_hooks.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "foundation/diag_log.h"
#include "outside/zrl/zrl.h"

namespace {

std::once_flag s_Once;
std::atomic<bool> s_Installed{false};

}  // namespace

void installFormatLogHooks() {
  // The flag is read first so that the image files' constructors on the
  // pool's threads only read it once the hooks are in place.
  if (s_Installed.load(std::memory_order_acquire)) return;
  std::call_once(s_Once, [] {
    g_ErrorCallback.store(&ProgramLogErrorWriter);
    g_DebugCallback.store(&ProgramLogInfoWriter);
    zvsetperror(&zrlErrorHook);
    s_Installed.store(true, std::memory_order_release);
  });
}

int zrlErrorHook(const char* context, const char* text, const char* detail) {
  (void)context;
  char joined[512];
  if (detail != nullptr) {
    std::snprintf(joined, sizeof(joined), "%s %s", text != nullptr ? text : "", detail);
  } else {
    std::snprintf(joined, sizeof(joined), "%s", text != nullptr ? text : "");
  }
  DiagLogCallback callback = g_ErrorCallback.load();
  if (callback != nullptr) callback(joined);
  return 0;
}

bool formatLogHooksInstalled() { return s_Installed.load(std::memory_order_acquire); }
