// Signal handlers behind the fault translator.
#include "platform/fault_signals.h"

#include "platform/system_info.h"

#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace platform {

namespace {

// The four handled signals; kSignalCount must match this list, and g_previous holds each one's
// earlier action at the same index, which SignalIndex looks up.
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
constexpr int kSignalCount = 4;

struct sigaction g_previous[kSignalCount];
std::atomic<FaultThrower> g_thrower{nullptr};
// The handler reads the switch and the code range without locks; the range starts empty (0..0), so
// no address falls inside it until one is set.
std::atomic<bool> g_enabled{true};
std::atomic<uintptr_t> g_codeBegin{0};
std::atomic<uintptr_t> g_codeEnd{0};
std::once_flag g_installOnce;
// Written once inside call_once; every call to InstallFaultHandlers returns this first result.
bool g_installed = false;

// Read in the handler: initial-exec TLS needs no allocation there.
__attribute__((tls_model("initial-exec"))) thread_local bool t_translate = false;

// The alternate stack of a thread that turned translation on; released
// (after being disabled) when the thread ends.
struct AltStack {
  void* memory = nullptr;
  // The alternate stack is switched off only while it is still this one, so a stack that other
  // code installed later stays in place; the memory is freed either way.
  ~AltStack() {
    if (memory == nullptr) return;
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && current.ss_sp == memory) {
      stack_t off{};
      off.ss_flags = SS_DISABLE;
      sigaltstack(&off, nullptr);
    }
    std::free(memory);
  }
};
thread_local AltStack t_altStack;

void EnsureAltStack() {
  stack_t current{};
  // When the current alternate stack cannot be read, or one is already enabled, nothing is
  // allocated and that stack is kept.
  if (sigaltstack(nullptr, &current) != 0) return;
  if ((current.ss_flags & SS_DISABLE) == 0) return;  // the thread has one
  size_t size = 64 * 1024;
  void* memory = std::malloc(size);
  if (memory == nullptr) return;
  stack_t stack{};
  stack.ss_sp = memory;
  stack.ss_size = size;
  if (sigaltstack(&stack, nullptr) != 0) {
    std::free(memory);
    return;
  }
  t_altStack.memory = memory;
}

int SignalIndex(int sig) {
  for (int i = 0; i < kSignalCount; ++i)
    if (kSignals[i] == sig) return i;
  return -1;
}

// Hands the signal to the action saved at installation: a SA_SIGINFO handler gets all three
// arguments, a plain one only the number, and SIG_DFL or SIG_IGN fall through to the default
// action.
void PassOn(int sig, siginfo_t* info, void* context) {
  int index = SignalIndex(sig);
  const struct sigaction& prev = g_previous[index];
  if (prev.sa_flags & SA_SIGINFO) {
    if (prev.sa_sigaction != nullptr) {
      prev.sa_sigaction(sig, info, context);
      return;
    }
  } else if (prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN) {
    prev.sa_handler(sig);
    return;
  }
  // Default action: restore it and let the fault happen again (or re-raise
  // a signal that was sent rather than caused).
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  // An si_code of 0 or below marks a signal that a process sent (kill, raise, sigqueue) rather
  // than one the instruction caused.
  if (info == nullptr || info->si_code <= 0) raise(sig);
}

bool IsStackOverflow(int sig, const siginfo_t* info, uintptr_t sp) {
  if (sig != SIGSEGV && sig != SIGBUS) return false;
  // Example: with sp at 0x7000 a fault at 0x6000 lies 4096 bytes below and counts as overflow,
  // while an address 1 MiB below does not.
  uintptr_t addr = reinterpret_cast<uintptr_t>(info->si_addr);
  // A fault within 64 KiB below (or at) the stack pointer is taken as the
  // stack running out: throwing would need the stack that is gone.
  return addr <= sp + 256 && sp - addr < 64 * 1024;
}

void FaultHandler(int sig, siginfo_t* info, void* context) {
  auto* uc = static_cast<ucontext_t*>(context);
  uintptr_t pc = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
  uintptr_t sp = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RSP]);
  FaultThrower thrower = g_thrower.load(std::memory_order_relaxed);
  // A fault is thrown only when this thread opted in, a thrower is set, translation is on, the
  // kernel raised the signal for an instruction in the translated range, and the stack is not
  // exhausted.
  if (t_translate && thrower != nullptr && g_enabled.load(std::memory_order_relaxed) &&
      info != nullptr && info->si_code > 0 && pc >= g_codeBegin.load() && pc < g_codeEnd.load() &&
      !IsStackOverflow(sig, info, sp)) {
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, sig);
    // The throw leaves the handler without going back through the kernel, so the signal mask is
    // never restored; unblocking the signal keeps the next fault of this kind deliverable.
    pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
    thrower(FaultCodeFromSignal(sig, info->si_code), reinterpret_cast<const void*>(pc));
  }
  PassOn(sig, info, context);
}

}  // namespace

// Unknown SIGFPE subcodes get the FPE_FLTINV code, and unknown signals the SIGSEGV one.
unsigned FaultCodeFromSignal(int signal, int signalCode) {
  switch (signal) {
    case SIGSEGV:
      return 0xC0000005u;
    case SIGBUS:
      return signalCode == BUS_ADRALN ? 0x80000002u : 0xC0000006u;
    case SIGILL:
      return signalCode == ILL_PRVOPC ? 0xC0000096u : 0xC000001Du;
    case SIGFPE:
      switch (signalCode) {
        case FPE_INTDIV:
          return 0xC0000094u;
        case FPE_INTOVF:
          return 0xC0000095u;
        case FPE_FLTDIV:
          return 0xC000008Eu;
        case FPE_FLTOVF:
          return 0xC0000091u;
        case FPE_FLTUND:
          return 0xC0000093u;
        case FPE_FLTRES:
          return 0xC000008Fu;
        case FPE_FLTINV:
          return 0xC0000090u;
        case FPE_FLTSUB:
          return 0xC000008Cu;
        default:
          return 0xC0000090u;
      }
    case SIGTRAP:
      return 0x80000003u;
    default:
      return 0xC0000005u;
  }
}

bool InstallFaultHandlers(FaultThrower thrower, const void* addressInModule) {
  // Stored outside call_once, so a later call replaces the thrower even though the handlers are
  // installed only once.
  g_thrower.store(thrower);
  std::call_once(g_installOnce, [&] {
    uintptr_t begin = 0, end = 0;
    // When the module's range cannot be found, the range stays 0..0 and nothing is translated
    // until SetTranslatedCodeRange sets one.
    if (ModuleCodeRange(addressInModule, &begin, &end)) SetTranslatedCodeRange(begin, end);
    bool ok = true;
    for (int i = 0; i < kSignalCount; ++i) {
      struct sigaction action {};
      action.sa_sigaction = FaultHandler;
      action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
      sigemptyset(&action.sa_mask);
      if (sigaction(kSignals[i], &action, &g_previous[i]) != 0) ok = false;
    }
    g_installed = ok;
  });
  return g_installed;
}

bool SetThreadFaultTranslation(bool on) {
  bool previous = t_translate;
  // The alternate stack is set up before the flag, so a fault after the switch finds it in place;
  // turning translation off keeps the stack until the thread ends.
  if (on) EnsureAltStack();
  t_translate = on;
  return previous;
}

bool ThreadFaultTranslation() { return t_translate; }

void SetFaultTranslationEnabled(bool enabled) { g_enabled.store(enabled); }

void SetTranslatedCodeRange(uintptr_t begin, uintptr_t end) {
  g_codeBegin.store(begin);
  g_codeEnd.store(end);
}

}  // namespace platform
