// The format log hooks.
#include "imagefiles/loghooks/format_log_hooks.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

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
  DiagLogCallback callback = g_ErrorCallback.load();
  const char* first = text != nullptr ? text : "";
  try {
    std::string joined(first);
    if (detail != nullptr) joined.append(" ").append(detail);
    NoteDiagCause(joined.c_str());
    if (callback != nullptr) callback(joined.c_str());
  } catch (...) {
    // Out of memory: the library's text alone.
    NoteDiagCause(first);
    if (callback != nullptr) callback(first);
  }
  return 0;
}

bool formatLogHooksInstalled() { return s_Installed.load(std::memory_order_acquire); }
