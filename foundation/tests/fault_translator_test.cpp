/*
 * Checks that processor faults turn into C++ exceptions. Inside an SE_TRANSLATOR_SCOPE, or on a
 * thread that called InstallSeTranslator, a null write or an integer division by zero is thrown as
 * an SE_Exception that carries the code and a text. Death tests show that the process still ends
 * when nothing translates: after a scope has closed, and when the debug flag makes
 * InstallSeTranslator do nothing. RunWithFaultRecovery is tested on faults the runtime cannot
 * deliver as exceptions: it returns false, writes the fault's text into the caller's buffer and
 * leaves no exception caught or in flight.
 */
#include "foundation/fault_translator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <exception>
#include <string>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "foundation/errors.h"
#include "foundation/library_globals.h"

namespace {

// Volatile keeps the compiler from knowing the pointer is null and the divisor zero, so the
// faulting load or store really runs.
int* volatile g_null = nullptr;
volatile int g_zero = 0;

// The sanitizer would report the store before the processor faults.
__attribute__((no_sanitize("undefined"))) void NullWrite() { *g_null = 1; }

// The sanitizer would report the division before the processor faults.
__attribute__((no_sanitize("undefined"))) int Divide(int a) { return a / g_zero; }

TEST(FaultTranslator, NullWriteInsideScopeBecomesSeException) {
  SE_TRANSLATOR_SCOPE scope;
  try {
    NullWrite();
    FAIL() << "no fault";
  } catch (const SE_Exception& e) {
    EXPECT_EQ(e.Code(), 0xC0000005u);
    std::string text = e.what();
    // rfind with position 0 checks a prefix: the text must start with the code and "at address".
    EXPECT_EQ(text.rfind("System error c0000005 at address ", 0), 0u) << text;
    EXPECT_NE(text.find(": Access violation"), std::string::npos) << text;
  }
}

TEST(FaultTranslator, DivisionByZeroInsideScope) {
  SE_TRANSLATOR_SCOPE scope;
  try {
    // Storing into a volatile keeps the division from being dropped as unused.
    volatile int result = Divide(7);
    (void)result;
    FAIL() << "no fault";
  } catch (const SE_Exception& e) {
    EXPECT_EQ(e.Code(), 0xC0000094u);
    EXPECT_NE(std::string(e.what()).find(": Integer division by zero"), std::string::npos);
  }
}

TEST(FaultTranslator, WorkerThreadWithTranslatorCatchesAgainAndAgain) {
  int caught = 0;
  std::thread worker([&] {
    // One install serves three faults in a row, so the translator stays in effect after each
    // exception is caught.
    InstallSeTranslator();
    for (int i = 0; i < 3; ++i) {
      try {
        NullWrite();
      } catch (const SE_Exception&) {
        ++caught;
      }
    }
  });
  worker.join();
  EXPECT_EQ(caught, 3);
}

TEST(FaultTranslatorDeathTest, DebugFlagLeavesWorkerFaultsAlone) {
  // The threadsafe style runs the death statement in a freshly started copy of the test binary, so
  // g_DebugFlag is set only in that child and not here.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        g_DebugFlag = true;
        InstallSeTranslator();  // skipped under the debug flag
        try {
          NullWrite();
        } catch (...) {
        }
      },
      "");
}

TEST(FaultTranslator, ScopeTranslatesEvenWithDebugFlag) {
  g_DebugFlag = true;
  {
    SE_TRANSLATOR_SCOPE scope;
    EXPECT_THROW(NullWrite(), SE_Exception);
  }
  // The flag is global, so it is reset for the tests that follow.
  g_DebugFlag = false;
}

TEST(FaultTranslatorDeathTest, ScopeEndRestoresUntranslatedState) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        { SE_TRANSLATOR_SCOPE scope; }
        try {
          NullWrite();
        } catch (...) {
        }
      },
      "");
}

// Faults the C++ runtime cannot deliver to a handler: it would call
// std::terminate. Under RunWithFaultRecovery they come back as false.
__attribute__((noinline)) void FaultInNoexcept() noexcept { NullWrite(); }

[[noreturn]] __attribute__((noinline)) void ThrowNotAFault() { throw ERROR_STRING("not a fault"); }

// Destructors are noexcept by default, so a fault translated here cannot leave by ordinary
// unwinding.
struct FAULTING_DESTRUCTOR {
  ~FAULTING_DESTRUCTOR() { NullWrite(); }
};

struct LEAVES_A_MARK {
  explicit LEAVES_A_MARK(int* mark) : m_Mark(mark) {}
  ~LEAVES_A_MARK() { ++*m_Mark; }
  int* m_Mark;
};

TEST(FaultRecovery, UndeliverableFaultsComeBackToTheRecoveryPoint) {
  struct CASE {
    const char* what;
    void (*fault)();
    // The exception in flight when the fault came is left behind (nobody
    // holds it any more): a known leak of this last line of defence.
    bool leaksTheExceptionInFlight = false;
  };
  const CASE cases[] = {
      {"fault inside a noexcept function", [] { FaultInNoexcept(); }},
      {"fault inside a destructor", [] { FAULTING_DESTRUCTOR object; }},
      {"fault inside a destructor run by unwinding",
       [] {
         FAULTING_DESTRUCTOR object;
         throw ERROR_STRING("first failure");
       },
       true},
      {"fault inside a catch handler of a noexcept function",
       []() noexcept {
         try {
           throw ERROR_STRING("caught");
         } catch (const ERROR_STRING&) {
           NullWrite();
         }
       }},
  };
  // One scope covers every case, so translation must still work after each recovery.
  SE_TRANSLATOR_SCOPE scope;
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    int cleanups = 0;
    // The call is noexcept, so a fault that escapes c.fault() would end the process unless
    // RunWithFaultRecovery takes it back. catch(...) only flags a fault that came through as an
    // ordinary exception.
    auto call = [&]() noexcept {
      try {
        LEAVES_A_MARK mark(&cleanups);
        c.fault();
      } catch (...) {
        ADD_FAILURE() << "delivered";
      }
    };
    // Filled in beforehand, so the checks below show that the fault's text replaced it.
    char text[512] = "x";
#if defined(__SANITIZE_ADDRESS__)
    // Leak checking is paused only for the case that leaves the exception in flight behind.
    if (c.leaksTheExceptionInFlight) __lsan_disable();
#endif
    EXPECT_FALSE(RunWithFaultRecovery(call, text, sizeof text));
#if defined(__SANITIZE_ADDRESS__)
    if (c.leaksTheExceptionInFlight) __lsan_enable();
#endif
    EXPECT_EQ(std::string(text).rfind("System error c0000005 at address ", 0), 0u) << text;
    EXPECT_NE(std::string(text).find(": Access violation"), std::string::npos) << text;
    // The runtime's bookkeeping is back as it was: nothing caught or in flight.
    EXPECT_EQ(std::uncaught_exceptions(), 0);
    EXPECT_FALSE(std::current_exception());
    // Ordinary translation and exceptions go on working afterwards.
    EXPECT_THROW(NullWrite(), SE_Exception);
    EXPECT_THROW(throw ERROR_STRING("later"), ERROR_STRING);
  }
}

TEST(FaultRecovery, ReturnsTrueWhenTheCallEndsAndNestsInnermostFirst) {
  SE_TRANSLATOR_SCOPE scope;
  int calls = 0;
  bool inner = true;
  auto fine = [&]() noexcept { ++calls; };
  auto outer = [&]() noexcept {
    auto faulting = []() noexcept { FaultInNoexcept(); };
    // A null buffer with size 0 is passed when no text is wanted.
    inner = RunWithFaultRecovery(faulting, nullptr, 0);
    ++calls;
  };
  EXPECT_TRUE(RunWithFaultRecovery(fine, nullptr, 0));
  EXPECT_TRUE(RunWithFaultRecovery(outer, nullptr, 0));
  EXPECT_FALSE(inner);
  // calls is 2: one from fine, and one from outer after its inner recovery returned false, which
  // shows the innermost recovery point took the fault.
  EXPECT_EQ(calls, 2);
}

TEST(FaultRecoveryDeathTest, OtherExceptionsThatEndTheProcessStillDo) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Only faults are recovered; an ordinary exception leaving a noexcept call still ends the
  // process.
  EXPECT_DEATH(
      {
        SE_TRANSLATOR_SCOPE scope;
        auto call = []() noexcept { ThrowNotAFault(); };
        RunWithFaultRecovery(call, nullptr, 0);
      },
      "");
}

}  // namespace
