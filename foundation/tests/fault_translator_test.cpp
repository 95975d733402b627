#include "foundation/fault_translator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "foundation/errors.h"
#include "foundation/library_globals.h"

namespace {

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
    EXPECT_EQ(text.rfind("System error c0000005 at address ", 0), 0u) << text;
    EXPECT_NE(text.find(": Access violation"), std::string::npos) << text;
  }
}

TEST(FaultTranslator, DivisionByZeroInsideScope) {
  SE_TRANSLATOR_SCOPE scope;
  try {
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

}  // namespace
