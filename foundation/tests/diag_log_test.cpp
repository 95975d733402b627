// The diagnostic logs. They are set up once per process, so one test walks
// through their whole life in order.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include "foundation/diag_log.h"
#include "foundation/log_file.h"
#include "test_folder.h"

namespace {

std::vector<std::string>* s_Seen = nullptr;
int Recorder(const char* text) {
  s_Seen->push_back(text);
  return 77;
}

const char kErrorHeader[] = "---------error log started----------------\n";
[[maybe_unused]] const char kDebugHeader[] = "---------debug log started----------------\n";

TEST(DiagLogs, WholeLife) {
  TEST_FOLDER folder;
  CURRENT_FOLDER here(folder.Path());
  // A link planted in place of stdout.txt is not followed.
  std::string victim = folder / "victim.txt";
  WriteWhole(victim, "precious");
  ASSERT_EQ(symlink(victim.c_str(), (folder / "stdout.txt").c_str()), 0);
  WriteWhole(folder / "stderr.txt", "old contents");

  // Two threads race to the first message: the logs start once.
  std::vector<std::string> seen;
  s_Seen = &seen;
  g_ErrorCallback = &Recorder;
  std::thread a([] { ErrorLog("from a %d;", 1); });
  std::thread b([] { InitDiagnosticLogs("other.txt", "other-err.txt"); });
  a.join();
  b.join();
  std::string errors = ReadWhole(folder / "stderr.txt");
  bool usedStandardNames = std::string(ErrorLogPath()) == folder / "stderr.txt";
  if (usedStandardNames) {
    EXPECT_EQ(errors, std::string(kErrorHeader) + "from a 1;");
  } else {
    // The other thread won: its names are used for good.
    EXPECT_EQ(ReadWhole(folder / "other-err.txt"), std::string(kErrorHeader) + "from a 1;");
    EXPECT_EQ(errors, "old contents");
  }
  EXPECT_EQ(ReadWhole(victim), "precious");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], "from a 1;");

  std::string errorPath = ErrorLogPath();
  std::string debugPath = DebugLogPath();
  if (usedStandardNames) {
    EXPECT_EQ(debugPath, folder / "stdout.txt");
    unlink(debugPath.c_str());  // the link is gone: the file is made anew
  }

  // Texts are appended unchanged (no line end), the callback's result returned.
  EXPECT_EQ(ErrorLog("second %s", "message\n"), 77);
  EXPECT_EQ(ReadWhole(errorPath), std::string(kErrorHeader) + "from a 1;second message\n");
  EXPECT_EQ(DebugLog("no callback %d", 3), 0);
  g_DebugCallback = &Recorder;
  EXPECT_EQ(DebugLog("with callback"), 77);
  std::string debug = ReadWhole(debugPath);
  EXPECT_EQ(debug.substr(debug.size() - 26), "no callback 3with callback");
  EXPECT_EQ(seen.back(), "with callback");

  // The whole text, at any length.
  std::string longText(5000, 'z');
  ErrorLog("%s", longText.c_str());
  EXPECT_EQ(seen.back(), longText);

  // Without a callback the error text goes to standard error.
  g_ErrorCallback = nullptr;
  testing::internal::CaptureStderr();
  EXPECT_EQ(ErrorLog("shown %d", 5), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "shown 5");

  // Routing into the program log.
  std::string log = folder / "Velqor.log";
  g_Log.SetFileName(log.c_str());
  g_Log.Start();
  g_ErrorCallback = &ProgramLogErrorWriter;
  g_DebugCallback = &ProgramLogInfoWriter;
  EXPECT_EQ(ErrorLog("bad tag %d", 9), 15);
  EXPECT_EQ(DebugLog("reading strip"), 19);
  g_Log.Close();
  g_Log.SetFileName("");
  std::string text = ReadWhole(log);
  EXPECT_NE(text.find(": Error bad tag 9\r\n"), std::string::npos);
  EXPECT_NE(text.find(": Info: reading strip\r\n"), std::string::npos);
  g_ErrorCallback = nullptr;
  g_DebugCallback = nullptr;

  // While a plate is in hand the codecs' lines name it, before their line
  // end, in the error log and in the program log (whose line ends are CR
  // LF for them too); a text that names it already, or one written
  // outside the scope, stays as it is.
  g_Log.SetFileName(log.c_str());
  g_Log.Start();
  g_ErrorCallback = &ProgramLogErrorWriter;
  {
    DiagPlateScope outer("/plates/other.tif");
    DiagPlateScope plate("/plates/G4 cut.tif");
    ErrorLog("getnextmmrcode: decoding error\n");
    ErrorLog("EPSReadScanline: error: not enough data in %s\n", "/plates/G4 cut.tif");
    ErrorLog("mhdecode: warning: short line");
  }
  ErrorLog("LZWDecode: invalid code 511 after clear\n");
  g_Log.Close();
  g_Log.SetFileName("");
  g_ErrorCallback = nullptr;
  const std::string errors2 = ReadWhole(errorPath);
  EXPECT_NE(errors2.find("getnextmmrcode: decoding error in /plates/G4 cut.tif\n"
                         "EPSReadScanline: error: not enough data in /plates/G4 cut.tif\n"
                         "mhdecode: warning: short line in /plates/G4 cut.tif"
                         "LZWDecode: invalid code 511 after clear\n"),
            std::string::npos)
      << errors2;
  text = ReadWhole(log);
  EXPECT_NE(text.find(": Error getnextmmrcode: decoding error in /plates/G4 cut.tif\r\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(": Error LZWDecode: invalid code 511 after clear\r\n"), std::string::npos)
      << text;
  EXPECT_EQ(text.find("other.tif"), std::string::npos) << text;

  // Plates at paths up to the longest the system takes: each message is one
  // line, whole, in stderr.txt and in the program log, and names the plate
  // once, whether the text names it itself (the EPS reader's lines) or the
  // scope adds it (the codecs').
  for (size_t length : {size_t(440), size_t(1000), size_t(4095)}) {
    SCOPED_TRACE(length);
    std::string plate = "/plates/";
    while (plate.size() + 6 < length) plate += (plate.size() % 200 == 0) ? '/' : 'd';
    plate += "/x.eps";
    ASSERT_EQ(plate.size(), length);
    unlink(errorPath.c_str());
    unlink(log.c_str());
    g_Log.SetFileName(log.c_str());
    g_Log.Start();
    g_ErrorCallback = &ProgramLogErrorWriter;
    DiagCauseScope cause;
    {
      DiagPlateScope scope(plate.c_str());
      ErrorLog("EPSReadScanline: error: not enough data (line 72 of 120) in %s\n", plate.c_str());
      ErrorLog("AsciiFromBuf: Unexpected EOD detected\n");
    }
    g_Log.Close();
    g_Log.SetFileName("");
    g_ErrorCallback = nullptr;
    EXPECT_EQ(ReadWhole(errorPath), "EPSReadScanline: error: not enough data (line 72 of 120) in " +
                                        plate + "\n" + "AsciiFromBuf: Unexpected EOD detected in " +
                                        plate + "\n");
    const std::string logText = ReadWhole(log);
    std::vector<std::string> lines;
    for (size_t at = 0, end; (end = logText.find("\r\n", at)) != std::string::npos; at = end + 2)
      lines.push_back(logText.substr(at, end - at));
    EXPECT_EQ(logText.substr(logText.size() - 2), "\r\n");
    // "Start log", the two messages, "Close Log".
    ASSERT_EQ(lines.size(), 4u) << logText.substr(0, 300);
    EXPECT_NE(lines[1].find(": Error EPSReadScanline: error: not enough data (line 72 of 120) in " +
                            plate),
              std::string::npos);
    EXPECT_EQ(lines[1].substr(lines[1].size() - plate.size()), plate);
    const std::string codecLine = ": Error AsciiFromBuf: Unexpected EOD detected in " + plate;
    ASSERT_GT(lines[2].size(), codecLine.size());
    EXPECT_EQ(lines[2].substr(lines[2].size() - codecLine.size()), codecLine);
    for (const std::string& line : {lines[1], lines[2]})
      EXPECT_EQ(line.find(plate), line.rfind(plate));  // the path once
    // The last message is the cause a reader's failure text carries.
    EXPECT_EQ(cause.Cause(plate), "AsciiFromBuf: Unexpected EOD detected");
    EXPECT_EQ(cause.FailureText("Error reading file", plate),
              "Error reading file " + plate + ": AsciiFromBuf: Unexpected EOD detected");
  }

  // A plate whose name holds LF, CR and ESC: each message is one line in
  // stderr.txt (its own final LF as it stands), in the program log and on
  // standard error, with the name's control characters escaped.
  {
    const std::string plate = "/plates/x\n   999 dead: Error forged\r\x1b[2J.tif";
    const std::string shown = "/plates/x\\n   999 dead: Error forged\\r\\x1b[2J.tif";
    unlink(errorPath.c_str());
    unlink(log.c_str());
    g_Log.SetFileName(log.c_str());
    g_Log.Start();
    g_ErrorCallback = &ProgramLogErrorWriter;
    {
      DiagPlateScope scope(plate.c_str());
      ErrorLog("getnextmmrcode: decoding error\n");
    }
    g_Log.Close();
    g_Log.SetFileName("");
    g_ErrorCallback = nullptr;
    EXPECT_EQ(ReadWhole(errorPath), "getnextmmrcode: decoding error in " + shown + "\n");
    const std::string logText = ReadWhole(log);
    EXPECT_NE(logText.find(": Error getnextmmrcode: decoding error in " + shown + "\r\n"),
              std::string::npos)
        << logText;
    size_t lines = 0;
    for (size_t at = 0; (at = logText.find('\n', at)) != std::string::npos; ++at) ++lines;
    EXPECT_EQ(lines, 3u) << logText;  // "Start log", the message, "Close Log"
    EXPECT_EQ(logText.find('\x1b'), std::string::npos);
    testing::internal::CaptureStderr();
    ErrorLog("shown %s\n", plate.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "shown " + shown + "\n");
  }

  // A planted link in place of the error log is refused; the callback still runs.
  unlink(errorPath.c_str());
  ASSERT_EQ(symlink(victim.c_str(), errorPath.c_str()), 0);
  g_ErrorCallback = &Recorder;
  EXPECT_EQ(ErrorLog("into the link"), 77);
  EXPECT_EQ(ReadWhole(victim), "precious");
  g_ErrorCallback = nullptr;
  s_Seen = nullptr;
}

}  // namespace
