/*
 * Checks how fault signals become thrown exceptions. It covers the signal-and-code table and a
 * null write on a thread with translation on, which must reach Thrower. Death tests cover faults
 * that must go to the SIGSEGV handler installed earlier: translation off for the thread, an empty
 * translated code range, and a signal sent with raise. In each death test InstallExitHandler runs
 * before InstallFaultHandlers. Exit code 42 therefore proves the earlier handler ran, while 7
 * would mean an exception was thrown.
 */
#include "platform/fault_signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <stdexcept>

namespace {

struct Fault {
  unsigned code;
  const void* address;
};

// The callback given to InstallFaultHandlers; it turns a fault's code and address into a C++
// exception the test can catch.
void Thrower(unsigned code, const void* address) { throw Fault{code, address}; }

// volatile makes the pointer be loaded at run time, so the store in NullWrite really goes to
// address 0.
int* volatile g_null = nullptr;

// The sanitizer would report the store before the processor faults.
__attribute__((no_sanitize("undefined"))) void NullWrite() { *g_null = 1; }

// _exit can be called from a signal handler. The code 42 marks that this handler, not a translated
// exception, took the fault.
void ExitHandler(int, siginfo_t*, void*) { _exit(42); }

void InstallExitHandler() {
  struct sigaction action {};
  action.sa_sigaction = ExitHandler;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  sigaction(SIGSEGV, &action, nullptr);
}

TEST(FaultSignals, CodesFollowTheWindowsTable) {
  EXPECT_EQ(platform::FaultCodeFromSignal(SIGSEGV, SEGV_MAPERR), 0xC0000005u);
  EXPECT_EQ(platform::FaultCodeFromSignal(SIGFPE, FPE_INTDIV), 0xC0000094u);
  EXPECT_EQ(platform::FaultCodeFromSignal(SIGFPE, FPE_INTOVF), 0xC0000095u);
  EXPECT_EQ(platform::FaultCodeFromSignal(SIGFPE, FPE_FLTDIV), 0xC000008Eu);
  EXPECT_EQ(platform::FaultCodeFromSignal(SIGBUS, BUS_ADRALN), 0x80000002u);
  EXPECT_EQ(platform::FaultCodeFromSignal(SIGBUS, BUS_ADRERR), 0xC0000006u);
  EXPECT_EQ(platform::FaultCodeFromSignal(SIGILL, ILL_PRVOPC), 0xC0000096u);
  EXPECT_EQ(platform::FaultCodeFromSignal(SIGILL, ILL_ILLOPC), 0xC000001Du);
}

TEST(FaultSignals, FaultInsideScopeIsThrown) {
  ASSERT_TRUE(platform::InstallFaultHandlers(&Thrower, reinterpret_cast<const void*>(&NullWrite)));
  // The thread's former setting is kept and restored below, so later tests on this thread find it
  // unchanged.
  bool previous = platform::SetThreadFaultTranslation(true);
  try {
    NullWrite();
    ADD_FAILURE() << "no fault";
  } catch (const Fault& f) {
    EXPECT_EQ(f.code, 0xC0000005u);
  }
  platform::SetThreadFaultTranslation(previous);
}

TEST(FaultSignalsDeathTest, FaultOnThreadWithoutTranslationGoesToPreviousHandler) {
  // The threadsafe style re-runs the test binary for each death test, so the handlers installed
  // inside do not carry into other tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        InstallExitHandler();
        platform::InstallFaultHandlers(&Thrower, reinterpret_cast<const void*>(&NullWrite));
        platform::SetThreadFaultTranslation(false);
        NullWrite();
      },
      ::testing::ExitedWithCode(42), "");
}

TEST(FaultSignalsDeathTest, FaultOutsideOurCodeGoesToPreviousHandler) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        InstallExitHandler();
        platform::InstallFaultHandlers(&Thrower, reinterpret_cast<const void*>(&NullWrite));
        platform::SetTranslatedCodeRange(0, 0);
        platform::SetThreadFaultTranslation(true);
        try {
          NullWrite();
        } catch (...) {
          _exit(7);
        }
      },
      ::testing::ExitedWithCode(42), "");
}

// raise sends SIGSEGV with no processor fault behind it, and the signal must still reach the
// earlier handler with translation on.
TEST(FaultSignalsDeathTest, SentSignalIsNotTranslated) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        InstallExitHandler();
        platform::InstallFaultHandlers(&Thrower, reinterpret_cast<const void*>(&NullWrite));
        platform::SetThreadFaultTranslation(true);
        try {
          raise(SIGSEGV);
        } catch (...) {
          _exit(7);
        }
      },
      ::testing::ExitedWithCode(42), "");
}

}  // namespace
