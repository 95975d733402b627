// LibraryInit, the allocation-failure handler and AssertFailed.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "foundation/errors.h"
#include "foundation/ini_file.h"
#include "foundation/library_globals.h"
#include "foundation/library_init.h"
#include "foundation/log_file.h"
#include "foundation/messages.h"
#include "platform/threads.h"
#include "test_folder.h"

namespace {

uint32_t s_Now = 0;
std::vector<uint32_t> s_Sleeps;
uint32_t FakeTicks() { return s_Now; }
void FakeSleep(uint32_t ms) { s_Sleeps.push_back(ms); }
void FakeMemory(int64_t* physical, int64_t* virt) {
  *physical = 1000;
  *virt = 5000000000;  // more than 32 bits hold
}

class MemoryHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MEMORY_HANDLER_HOOKS hooks;
    hooks.ticks = &FakeTicks;
    hooks.sleep = &FakeSleep;
    hooks.memoryStatus = &FakeMemory;
    SetMemoryHandlerHooks(hooks);
    ResetMemoryHandlerState();
    s_Sleeps.clear();
    g_Log.SetFileName(log_.c_str());
    g_Log.Start();
  }
  void TearDown() override {
    SetMemoryHandlerHooks(MEMORY_HANDLER_HOOKS{});
    ResetMemoryHandlerState();
    g_Log.Close();
    g_Log.SetFileName("");
  }
  TEST_FOLDER folder_;
  std::string log_ = folder_ / "Velqor.log";
};

constexpr char kText100[] =
    "Not enough memory. 100 bytes requested. 1000 bytes available. 5000000000 user bytes free.";

TEST_F(MemoryHandlerTest, RunsOfFailuresGiveUpAfter5000Ms) {
  // (tick of the failure, whether it raises)
  struct Step {
    uint32_t tick;
    bool raises;
  };
  std::vector<Step> steps = {{10000, false}, {10100, false}, {10200, false}};
  // Failures 300 ms apart keep the run that began at 10000 going ...
  for (uint32_t t = 10500; t <= 15000; t += 300) steps.push_back({t, false});
  // ... until one within 400 ms of the previous comes after 5000 ms.
  steps.push_back({15300, true});
  // 600 ms after the previous recorded failure (15000) a new run begins.
  steps.push_back({15600, false});
  steps.push_back({15900, false});
  size_t sleeps = 0;
  for (const Step& step : steps) {
    s_Now = step.tick;
    if (step.raises) {
      try {
        OutOfMemoryHandler(100);
        FAIL() << step.tick;
      } catch (const ERROR_STRING& error) {
        EXPECT_STREQ(error.what(), kText100);
      }
      EXPECT_EQ(s_Sleeps.size(), sleeps) << step.tick;
    } else {
      EXPECT_EQ(OutOfMemoryHandler(100), 1) << step.tick;
      ASSERT_EQ(s_Sleeps.size(), ++sleeps) << step.tick;
      EXPECT_EQ(s_Sleeps.back(), 200u);
    }
  }
  g_Log.Close();
  std::string text = ReadWhole(log_);
  size_t lines = 0;
  for (size_t at = text.find(kText100); at != std::string::npos; at = text.find(kText100, at + 1))
    ++lines;
  EXPECT_EQ(lines, steps.size());  // every failure is logged, the last one too
}

TEST_F(MemoryHandlerTest, GapsBetween400And500KeepTheRunWithoutRaising) {
  s_Now = 1000;
  OutOfMemoryHandler(1);
  // 450 ms apart: not close enough to raise, not far enough to begin anew.
  for (s_Now = 1450; s_Now < 9000; s_Now += 450) EXPECT_EQ(OutOfMemoryHandler(1), 1);
  s_Now += 100 - 450;  // 100 ms after the previous one, 8000 ms into the run
  EXPECT_THROW(OutOfMemoryHandler(1), ERROR_STRING);
}

TEST_F(MemoryHandlerTest, TheNewHandlerIsInstalledAndLogs) {
  InstallOutOfMemoryHandler();
  std::new_handler handler = std::get_new_handler();
  ASSERT_NE(handler, nullptr);
  s_Now = 20000;
  handler();
  EXPECT_EQ(s_Sleeps.size(), 1u);
  g_Log.Close();
  EXPECT_NE(ReadWhole(log_).find("Not enough memory. 0 bytes requested."), std::string::npos);
  std::set_new_handler(nullptr);
}

TEST(AssertFailed, FlushesAndRaises18525) {
  try {
    AssertFailed(0x1f);
    FAIL();
  } catch (const ERROR_RES& error) {
    EXPECT_EQ(error.Id(), 18525);
    EXPECT_STREQ(error.what(), "Assert failed: 1f");
  }
}

class LibraryInitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(mkdir((folder_ / "bin").c_str(), 0777), 0);
    ASSERT_EQ(mkdir((folder_ / "work").c_str(), 0777), 0);
  }
  void TearDown() override {
    SetModuleFileNameOverride(nullptr);
    g_Log.Close();
    g_Log.SetFileName("");
    ClearLibraryMessageOverrides();
    std::set_new_handler(nullptr);
  }
  TEST_FOLDER folder_;
};

std::string HostName() {
  std::string name;
  if (FILE* pipe = popen("hostname 2>/dev/null", "r")) {
    char buffer[256];
    if (fgets(buffer, sizeof buffer, pipe) != nullptr) name = buffer;
    pclose(pipe);
  }
  while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
  return name;
}

TEST_F(LibraryInitTest, FillsTheGlobalsAndStartsTheLog) {
  CURRENT_FOLDER here(folder_ / "work");
  SetModuleFileNameOverride((folder_ / "bin/libVelqor.so").c_str());
  static int marker;
  LibraryInit(&marker, 1, 1);
  EXPECT_EQ(g_ModuleHandle, &marker);
  EXPECT_EQ(g_ResourceModule, &marker);
  EXPECT_FALSE(g_DebugFlag);
  EXPECT_EQ(std::string(g_ProgramFolder), folder_ / "bin/");
  EXPECT_NE(std::get_new_handler(), nullptr);
  std::string host = HostName();
  if (!host.empty()) {
    EXPECT_EQ(std::string(g_ComputerName), host.substr(0, 63));
  }
  g_Log.Close();
  std::string text = ReadWhole(folder_ / "bin/Velqor.log");
  char prefix[64];
  std::snprintf(prefix, sizeof prefix, "%6d %x: Start log\r\n", 0, platform::CurrentThreadId());
  EXPECT_EQ(text.find(prefix), 0u) << text;

  // With debug.flg in the current folder; without starting the log.
  WriteWhole(folder_ / "work/debug.flg", "");
  unlink((folder_ / "bin/Velqor.log").c_str());
  LibraryInit(&marker, 0, 0);
  EXPECT_TRUE(g_DebugFlag);
  EXPECT_FALSE(Exists(folder_ / "bin/Velqor.log"));
  g_DebugFlag = false;
}

TEST_F(LibraryInitTest, LanguageCatalogueOnlyFromTheProgramFolder) {
  CURRENT_FOLDER here(folder_ / "work");
  SetModuleFileNameOverride((folder_ / "bin/libVelqor.so").c_str());
  // One in the current folder is never read.
  WriteWhole(folder_ / "work/orlimo.txt", "18525=Wrong place: %x\n");
  static int marker;
  LibraryInit(&marker, 0, 0);
  EXPECT_THROW(AssertFailed(1), ERROR_RES);
  try {
    AssertFailed(2);
  } catch (const ERROR_RES& error) {
    EXPECT_STREQ(error.what(), "Assert failed: 2");
  }
  WriteWhole(folder_ / "bin/orlimo.txt", "18525=Behauptung verletzt: %x\n");
  LibraryInit(&marker, 0, 0);
  try {
    AssertFailed(0xab);
    FAIL();
  } catch (const ERROR_RES& error) {
    EXPECT_STREQ(error.what(), "Behauptung verletzt: ab");
  }
}

TEST_F(LibraryInitTest, ProgramFolderEdgeCases) {
  static int marker;
  // A folder is taken whole at any length the system takes.
  for (size_t length : {size_t(254), size_t(255), size_t(256), size_t(1000), size_t(4000)}) {
    const std::string folder = "/" + std::string(length - 1, 'f') + "/";
    SetModuleFileNameOverride((folder + "libVelqor.so").c_str());
    LibraryInit(&marker, 0, 0);
    EXPECT_EQ(std::string(g_ProgramFolder), folder) << length;
  }
  // A module path without any separator gives the root folder.
  SetModuleFileNameOverride("Velqor.so");
  LibraryInit(&marker, 0, 0);
  EXPECT_STREQ(g_ProgramFolder, "/");
}

// The files beside the library are found and written from a folder of any
// length: the ini file is read, the log written and the language catalogue
// read from a folder of 255 bytes (the ini file's path then has 266) and
// more.
TEST_F(LibraryInitTest, FilesBesideTheLibraryInALongFolder) {
  static int marker;
  for (size_t length : {size_t(245), size_t(255), size_t(1000), size_t(4000)}) {
    // The folder (without its final '/') is exactly length bytes.
    std::string folder = folder_ / "long";
    // Parts of 200 bytes, the last of what is left (at least one byte).
    while (length - folder.size() > 202) folder += "/" + std::string(200, 'd');
    folder += "/" + std::string(length - folder.size() - 1, 'd');
    ASSERT_EQ(folder.size(), length);
    std::filesystem::create_directories(folder);
    WriteWhole(folder + "/Velqor.INI", "[Setup]\r\nKey=value\r\n");
    WriteWhole(folder + "/orlimo.txt", "18525=Behauptung verletzt: %x\n");
    SetModuleFileNameOverride((folder + "/libVelqor.so").c_str());
    g_ProgramIni.Reset();
    g_Log.SetFileName(nullptr);
    LibraryInit(&marker, 1, 0);
    EXPECT_EQ(std::string(g_ProgramFolder), folder + "/");
    EXPECT_EQ(std::string(g_ProgramIni.GetPath()), folder + "/Velqor.INI") << length;
    char value[16] = {};
    INI_SECTION(g_ProgramIni, "Setup").ReadString("Key", "", value, sizeof value);
    EXPECT_STREQ(value, "value") << length;
    try {
      AssertFailed(0xab);
    } catch (const ERROR_RES& error) {
      EXPECT_STREQ(error.what(), "Behauptung verletzt: ab") << length;
    }
    g_Log.Close();
    EXPECT_NE(ReadWhole(folder + "/Velqor.log").find(": Start log\r\n"), std::string::npos)
        << length;
  }
  ClearLibraryMessageOverrides();
  g_ProgramIni.Reset();
}

}  // namespace
