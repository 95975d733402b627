// The format log hooks route the diagnostic logs into the program log, once.
#include "imagefiles/loghooks/format_log_hooks.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/diag_log.h"
#include "foundation/log_file.h"
#include "foundation/tests/test_folder.h"
#include "outside/zrl/zrl.h"

namespace {

int CountOf(const std::string& text, const std::string& part) {
  int count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST(FormatLogHooks, RouteDiagnosticsIntoTheProgramLogOnce) {
  TEST_FOLDER folder;
  CURRENT_FOLDER inFolder(folder.Path());
  g_Log.SetFileName((folder / "Velqor.log").c_str());
  g_Log.Start();

  // Before the hooks: the message reaches only the error log file.
  ASSERT_FALSE(formatLogHooksInstalled());
  ErrorLog("tiffDecode: before the hooks");
  EXPECT_EQ(CountOf(ReadWhole(folder / "Velqor.log"), "before the hooks"), 0);
  EXPECT_EQ(CountOf(ReadWhole(folder / "stderr.txt"), "tiffDecode: before the hooks"), 1);

  installFormatLogHooks();
  installFormatLogHooks();  // changes nothing
  EXPECT_TRUE(formatLogHooksInstalled());
  EXPECT_EQ(g_ErrorCallback.load(), &ProgramLogErrorWriter);
  EXPECT_EQ(g_DebugCallback.load(), &ProgramLogInfoWriter);

  ErrorLog("ccittDecode: bad code at line %d", 7);
  DebugLog("lzwDecode: %d bytes", 512);
  // The ZRL library's reports: text and detail joined.
  ZvHeader header{};
  EXPECT_EQ(zvopen((folder / "missing.zrl").c_str(), 0, 0, &header), nullptr);
  EXPECT_EQ(zrlErrorHook("zvread", "Row outside the image", nullptr), 0);
  g_Log.Close();

  std::string log = ReadWhole(folder / "Velqor.log");
  EXPECT_EQ(CountOf(log, ": Error ccittDecode: bad code at line 7\r\n"), 1) << log;
  EXPECT_EQ(CountOf(log, ": Info: lzwDecode: 512 bytes\r\n"), 1) << log;
  EXPECT_EQ(CountOf(log, ": Error Cannot open file " + (folder / "missing.zrl") + "\r\n"), 1)
      << log;
  EXPECT_EQ(CountOf(log, ": Error Row outside the image\r\n"), 1) << log;
  // The files keep their copies.
  EXPECT_EQ(CountOf(ReadWhole(folder / "stderr.txt"), "ccittDecode: bad code at line 7"), 1);
  EXPECT_EQ(CountOf(ReadWhole(folder / "stdout.txt"), "lzwDecode: 512 bytes"), 1);
  g_Log.SetFileName("");
}

}  // namespace
