// The translator over the platform's fault signals, and the recovery point
// that catches a translated fault the C++ runtime would end the process for.
#include "foundation/fault_translator.h"

#include <cxxabi.h>

#include <atomic>
#include <csetjmp>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <typeinfo>

#include "foundation/errors.h"
#include "foundation/library_globals.h"
#include "foundation/strings.h"
#include "platform/fault_signals.h"

namespace {

// A RunWithFaultRecovery in progress on this thread (on its stack).
struct RECOVERY_POINT {
  sigjmp_buf buffer;
  RECOVERY_POINT* previous = nullptr;
  void (*call)(void*) = nullptr;
  void* context = nullptr;
  char* faultText = nullptr;
  size_t faultTextSize = 0;
  // The C++ runtime's exception bookkeeping of this thread when the point
  // was set, put back when a fault comes back to it.
  void* caughtExceptions = nullptr;
  unsigned uncaughtExceptions = 0;
};

// Read by the signal handler's thrower and the terminate handler: initial-exec
// TLS needs no allocation there (a pointer only: static TLS is scarce in a
// library that is loaded late).
__attribute__((tls_model("initial-exec"))) thread_local RECOVERY_POINT* t_Recovery = nullptr;

// The per-thread globals of the C++ runtime, as the Itanium C++ ABI lays
// them out (the exceptions caught and not yet ended, the count in flight).
struct EH_GLOBALS {
  void* caughtExceptions;
  unsigned int uncaughtExceptions;
};

EH_GLOBALS* ExceptionGlobals() { return reinterpret_cast<EH_GLOBALS*>(abi::__cxa_get_globals()); }

std::atomic<std::terminate_handler> s_PreviousTerminate{nullptr};
std::once_flag s_TerminateOnce;

// Called by the runtime where a translated fault cannot be delivered (the
// runtime has already "caught" it). With a recovery point on this thread,
// the runtime's bookkeeping is put back as it was at the point and the
// thread jumps back to it; otherwise the previous handler runs (it ends the
// process).
[[noreturn]] void RecoveringTerminate() {
  RECOVERY_POINT* point = t_Recovery;
  const std::type_info* type = abi::__cxa_current_exception_type();
  if (point != nullptr && type != nullptr && *type == typeid(SE_Exception)) {
    EH_GLOBALS* globals = ExceptionGlobals();
    while (globals->caughtExceptions != nullptr &&
           globals->caughtExceptions != point->caughtExceptions)
      abi::__cxa_end_catch();
    globals->uncaughtExceptions = point->uncaughtExceptions;
    siglongjmp(point->buffer, 1);
  }
  if (std::terminate_handler previous = s_PreviousTerminate.load()) previous();
  std::abort();
}

void EnsureHandlers() {
  // The translated code range is that of the module holding this function.
  platform::InstallFaultHandlers(&SeTranslator, reinterpret_cast<const void*>(&EnsureHandlers));
  std::call_once(s_TerminateOnce,
                 [] { s_PreviousTerminate.store(std::set_terminate(&RecoveringTerminate)); });
}

}  // namespace

void SeTranslator(unsigned code, const void* address) {
  SE_Exception error(code, address);
  // Kept for a recovery point, in case the runtime cannot deliver it.
  if (RECOVERY_POINT* point = t_Recovery; point != nullptr && point->faultText != nullptr)
    SafeStrCopy(point->faultText, error.what(), static_cast<int>(point->faultTextSize), false);
  throw error;
}

void InstallSeTranslator() {
  if (g_DebugFlag) return;
  EnsureHandlers();
  platform::SetThreadFaultTranslation(true);
}

void SetSeTranslationEnabled(bool enabled) { platform::SetFaultTranslationEnabled(enabled); }

SE_TRANSLATOR_SCOPE::SE_TRANSLATOR_SCOPE() {
  EnsureHandlers();
  m_Previous = platform::SetThreadFaultTranslation(true);
}

SE_TRANSLATOR_SCOPE::~SE_TRANSLATOR_SCOPE() { platform::SetThreadFaultTranslation(m_Previous); }

bool RunWithFaultRecovery(void (*call)(void*), void* context, char* faultText,
                          size_t faultTextSize) noexcept {
  RECOVERY_POINT point;
  point.previous = t_Recovery;
  point.call = call;
  point.context = context;
  point.faultText = faultTextSize != 0 ? faultText : nullptr;
  point.faultTextSize = faultTextSize;
  if (point.faultText != nullptr) point.faultText[0] = '\0';
  EH_GLOBALS* globals = ExceptionGlobals();
  point.caughtExceptions = globals->caughtExceptions;
  point.uncaughtExceptions = globals->uncaughtExceptions;
  t_Recovery = &point;
  // Nothing of point changes after this: it is read back as it was.
  if (sigsetjmp(point.buffer, 1) != 0) {
    t_Recovery = point.previous;
    return false;
  }
  point.call(point.context);
  t_Recovery = point.previous;
  return true;
}
