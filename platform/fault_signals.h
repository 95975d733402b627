// Processor faults (SIGSEGV, SIGBUS, SIGFPE, SIGILL) turned into C++
// exceptions. The handlers run on an alternate stack and translate a fault
// only when (1) translation is enabled, (2) the faulting thread has turned
// it on (SetThreadFaultTranslation), (3) the signal is a real fault and not
// a stack overflow, and (4) the faulting instruction lies in the code range
// given to InstallFaultHandlers (our own library). Every other signal goes to
// the handler that was installed before ours (for example the JVM's).
// Code that may fault must be built with -fnon-call-exceptions.
#pragma once

#include <cstdint>

namespace platform {

// Called on the faulting thread with the Windows code of the fault and the
// faulting instruction's address; must throw.
using FaultThrower = void (*)(unsigned code, const void* address);

// Installs the process-wide handlers once (later calls only update the
// thrower); the translated code range is that of the module holding
// addressInModule. Returns false when a handler could not be installed.
bool InstallFaultHandlers(FaultThrower thrower, const void* addressInModule);

// Turns translation on or off for the calling thread and returns the
// previous state. Turning it on also gives the thread an alternate signal
// stack when it has none.
bool SetThreadFaultTranslation(bool on);
bool ThreadFaultTranslation();

// Process-wide switch (for example off under a JVM); on by default.
void SetFaultTranslationEnabled(bool enabled);

// Replaces the translated code range (tests use an empty range to show that
// foreign faults are passed on).
void SetTranslatedCodeRange(uintptr_t begin, uintptr_t end);

// The Windows structured-exception code for a signal and its si_code.
unsigned FaultCodeFromSignal(int signal, int signalCode);

}  // namespace platform
