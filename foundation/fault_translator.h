// The fault translator: on a thread that has installed it, a processor fault
// (null access, integer division by zero, ...) inside Velqor's own code is
// thrown as SE_Exception with the Windows code of that fault. Faults on other
// threads, or in code outside Velqor (the JVM's), keep their usual path.
// A last line of defence only: code must still check its divisors, indexes
// and sizes. Needs -fnon-call-exceptions (set for the whole build).
#pragma once

#include <cstddef>

// Throws SE_Exception(code, address); called from the signal handler.
[[noreturn]] void SeTranslator(unsigned code, const void* address);

// Installs the translator for the calling thread unless g_DebugFlag is set
// (worker threads call it first thing).
void InstallSeTranslator();

// Turns translation off (or on again) for the whole process, for example
// under a JVM that must see every fault itself.
void SetSeTranslationEnabled(bool enabled);

// Installs the translator for the calling thread for its lifetime, whatever
// g_DebugFlag says, and puts back the previous state when it ends.
class SE_TRANSLATOR_SCOPE {
 public:
  SE_TRANSLATOR_SCOPE();
  ~SE_TRANSLATOR_SCOPE();
  SE_TRANSLATOR_SCOPE(const SE_TRANSLATOR_SCOPE&) = delete;
  SE_TRANSLATOR_SCOPE& operator=(const SE_TRANSLATOR_SCOPE&) = delete;

 private:
  bool m_Previous;
};

// The last line of defence of natives: runs call(context) so that a
// translated fault the C++ runtime cannot hand to any handler comes back
// here instead of ending the process. Such are faults inside a noexcept
// function or a destructor (the runtime would call std::terminate there).
// True when call returned; false after such a fault, whose text (that of its
// SE_Exception) is then in faultText (faultTextSize bytes, may be null).
// The frames between the fault and this call are left without running
// their destructors: what they held (memory, a lock) stays held. Only
// translated faults come back; any other exception that would end the
// process still does. call must not throw. Calls may nest (the innermost
// one takes the fault); the calling thread only.
bool RunWithFaultRecovery(void (*call)(void*), void* context, char* faultText,
                          size_t faultTextSize) noexcept;

template <class Function>
bool RunWithFaultRecovery(Function& function, char* faultText, size_t faultTextSize) noexcept {
  return RunWithFaultRecovery([](void* f) { (*static_cast<Function*>(f))(); }, &function, faultText,
                              faultTextSize);
}
