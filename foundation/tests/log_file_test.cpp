// The program log: exact lines, swap, closed state, failures.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "foundation/library_init.h"
#include "foundation/log_file.h"
#include "platform/threads.h"
#include "test_folder.h"

namespace {

std::atomic<uint32_t> s_Now{0};
uint32_t FakeTicks() { return s_Now.load(); }

std::string Prefix(int ms) {
  char text[64];
  std::snprintf(text, sizeof text, "%6d %x: ", ms, platform::CurrentThreadId());
  return text;
}

class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_Log.Close();
    g_Log.SetTickSource(&FakeTicks);
    g_Log.SetFileName(log_.c_str());
  }
  void TearDown() override {
    g_Log.Close();
    g_Log.SetFileName("");
    g_Log.SetTickSource(nullptr);
  }
  TEST_FOLDER folder_;
  std::string log_ = folder_ / "Velqor.log";
};

TEST_F(LogFileTest, LinesHaveThePrefixAndTheLineEndRule) {
  s_Now = 1000;
  g_Log.Start();
  ASSERT_TRUE(g_Log.IsOpen());
  s_Now = 1007;
  g_Log.WriteA("plain");
  g_Log.WriteA("ends in CR\r");
  g_Log.WriteA("ends in LF\n");
  g_Log.WriteA("");
  g_Log.WriteA("two\nlines\r\n");
  g_Log.WriteLineA("line");
  s_Now = 1000 + 123456;
  LogPrintf(g_Log, "Value %d of %s", 42, "x");
  g_Log.Close();
  g_Log.WriteA("after close");  // dropped
  LogPrintf(g_Log, "dropped %d", 1);

  // One text, one line: a line end inside it is escaped.
  std::string expected = Prefix(0) + "Start log\r\n" + Prefix(7) + "plain\r\n" + Prefix(7) +
                         "ends in CR\r\n" + Prefix(7) + "ends in LF\r\n" + Prefix(7) + "\r\n" +
                         Prefix(7) + "two\\nlines\r\n" + Prefix(7) + "line\r\n" + Prefix(123456) +
                         "Value 42 of x\r\n" + Prefix(123456) + "Close Log\r\n";
  EXPECT_EQ(ReadWhole(log_), expected);
  EXPECT_EQ(Prefix(7).substr(0, 7), "     7 ");
}

// Whatever a text holds (a file name with LF, CR, ESC, invalid UTF-8), it is
// one line of the log, ended by CR LF, with no control byte in it: each one is
// written escaped, and a backslash doubled, so the line reads back exactly.
TEST_F(LogFileTest, ControlCharactersAreWrittenEscapedOnTheTextsOneLine) {
  struct Case {
    std::string text;
    std::string line;
  } cases[] = {
      {"Cannot open x\n   999 dead: Error forged.tif",
       "Cannot open x\\n   999 dead: Error forged.tif"},
      {"a\rb\r\nc", "a\\rb\\r\\nc"},
      {"esc \x1b[2Jred\x1b]0;title\x07", "esc \\x1b[2Jred\\x1b]0;title\\x07"},
      {"tab\there \x01\x1f\x7f", "tab\\there \\x01\\x1f\\x7f"},
      {"C:\\a\\n.tif", "C:\\\\a\\\\n.tif"},
      // C1 controls (UTF-8 of U+0085 and U+009B) and bytes outside UTF-8.
      {"nel\xc2\x85"
       "csi\xc2\x9b"
       "2J",
       "nel\\u0085csi\\u009b2J"},
      {"caf\xe9 \x9b \xe2\x82", "caf\\xe9 \\x9b \\xe2\\x82"},
      // Printable characters beyond ASCII stand as they are.
      {"caf\xc3\xa9 \xc2\xa0 \xe2\x82\xac \xf0\x9f\x98\x80",
       "caf\xc3\xa9 \xc2\xa0 \xe2\x82\xac \xf0\x9f\x98\x80"},
      // One final line end is the line's own; any other is escaped.
      {"ends in LF\n", "ends in LF"},
      {"ends in CR LF\r\n", "ends in CR LF"},
      {"ends in CR\r", "ends in CR"},
      {"two line ends\n\n", "two line ends\\n"},
      {"LF CR\n\r", "LF CR\\n"},
      {"\r\n", ""},
  };
  g_Log.Start();
  std::string expected = Prefix(0) + "Start log\r\n";
  for (const Case& c : cases) {
    g_Log.WriteA(c.text.c_str());
    expected += Prefix(0) + c.line + "\r\n";
  }
  // The formatted and the UTF-16 ways too.
  LogPrintf(g_Log, "Plate file %s of %s not found", "p\n1 2: Error x.tif", "m.eps");
  expected += Prefix(0) + "Plate file p\\n1 2: Error x.tif of m.eps not found\r\n";
  LogPrintfW(g_Log, u"W %s", u"a\u001bb\u0085c\r\nd");
  expected += Prefix(0) + "W a\\x1bb\\u0085c\\r\\nd\r\n";
  g_Log.Close();
  expected += Prefix(0) + "Close Log\r\n";
  const std::string log = ReadWhole(log_);
  EXPECT_EQ(log, expected);
  // No control byte but the CR LF that ends each line.
  for (size_t i = 0; i < log.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(log[i]);
    if (c == '\r' && i + 1 < log.size() && log[i + 1] == '\n') {
      ++i;
      continue;
    }
    EXPECT_TRUE(c >= 0x20 && c != 0x7f) << "byte " << int(c) << " at " << i;
  }
}

TEST_F(LogFileTest, WritesBeforeStartAreDroppedAndRestartEmptiesTheFile) {
  g_Log.WriteA("before start");
  EXPECT_FALSE(Exists(log_));
  s_Now = 50;
  g_Log.Start();
  g_Log.WriteA("first part");
  s_Now = 80;
  g_Log.Start();  // the setup starts it again: the file begins anew
  EXPECT_EQ(ReadWhole(log_), Prefix(0) + "Start log\r\n");
}

TEST_F(LogFileTest, FormattedTextIsWholeAtAnyLength) {
  g_Log.Start();
  // Up to the longest path the system takes, and past it.
  for (size_t length : {size_t(600), size_t(4095), size_t(9000)}) {
    std::string longText(length, 'a');
    EXPECT_EQ(LogPrintf(g_Log, "%s", longText.c_str()), int(length));
    std::u16string wide(length, u'b');
    EXPECT_EQ(LogPrintfW(g_Log, u"%s", wide.c_str()), int(length));
  }
  LogPrintfW(g_Log, u"W %s %d", u"gr\u00fc\u00dfe", 3);
  g_Log.Close();
  std::string text = ReadWhole(log_);
  for (size_t length : {size_t(600), size_t(4095), size_t(9000)}) {
    EXPECT_NE(text.find(Prefix(0) + std::string(length, 'a') + "\r\n"), std::string::npos);
    EXPECT_NE(text.find(Prefix(0) + std::string(length, 'b') + "\r\n"), std::string::npos);
  }
  EXPECT_NE(text.find(Prefix(0) + "W gr\xC3\xBC\xC3\x9F"
                                  "e 3\r\n"),
            std::string::npos);
}

TEST_F(LogFileTest, SwapsPast650000BytesToTheLo2File) {
  std::string lo2 = folder_ / "Velqor.lo2";
  WriteWhole(lo2, "an older second part");
  s_Now = 0;
  g_Log.Start();
  s_Now = 5000;
  // Lines longer than one formatted line take the long write path too.
  const std::string text(1000, 'x');
  const size_t prefixLength = Prefix(5000).size();
  size_t count = Prefix(0).size() + 9;  // "Start log"
  std::string expectedOld = Prefix(0) + "Start log\r\n";
  int lines = 0;
  while (count <= 650000) {
    g_Log.WriteA(text.c_str());
    count += prefixLength + text.size();
    expectedOld += Prefix(5000) + text + "\r\n";
    ++lines;
  }
  expectedOld += "Log swap\r\n";
  s_Now = 5001;
  g_Log.WriteA("next");
  g_Log.Close();

  EXPECT_GT(lines, 600);
  std::string old = ReadWhole(lo2);
  EXPECT_EQ(old.size(), expectedOld.size());
  EXPECT_TRUE(old == expectedOld);
  EXPECT_EQ(ReadWhole(log_), Prefix(5000) + "Restart log\r\n" + Prefix(5001) + "next\r\n" +
                                 Prefix(5001) + "Close Log\r\n");
}

TEST_F(LogFileTest, FailuresNeverReachTheCaller) {
  // A file that cannot be created leaves the log closed.
  g_Log.SetFileName((folder_ / "missing/Velqor.log").c_str());
  g_Log.Start();
  EXPECT_FALSE(g_Log.IsOpen());
  g_Log.WriteA("nothing");
  g_Log.Flush();
  EXPECT_EQ(g_Log.Close(), 0);

  // A swap whose rename fails (the second name is a folder that is not
  // empty) leaves the log closed.
  g_Log.SetFileName(log_.c_str());
  ASSERT_EQ(mkdir((folder_ / "Velqor.lo2").c_str(), 0777), 0);
  WriteWhole(folder_ / "Velqor.lo2/keep", "x");
  g_Log.Start();
  std::string text(2000, 'y');
  for (int i = 0; i < 400 && g_Log.IsOpen(); ++i) g_Log.WriteA(text.c_str());
  EXPECT_FALSE(g_Log.IsOpen());
  std::string left = ReadWhole(log_);
  ASSERT_GE(left.size(), 10u);
  EXPECT_EQ(left.substr(left.size() - 10), "Log swap\r\n");
  g_Log.WriteA("dropped");
  EXPECT_EQ(ReadWhole(log_).size(), left.size());
}

// A log that cannot be written says so once on standard error, naming the
// file and the system's reason; later starts and lines add nothing.
TEST_F(LogFileTest, SaysOnceOnStandardErrorWhenItCannotBeWritten) {
  ASSERT_EQ(mkdir((folder_ / "folder.log").c_str(), 0777), 0);
  const struct {
    std::string path;
    const char* reason;
  } cases[] = {
      {folder_ / "folder.log", "Is a directory"},
      {folder_ / "missing/Velqor.log", "No such file or directory"},
  };
  for (const auto& c : cases) {
    LOG_FILE log;
    log.SetFileName(c.path.c_str());
    ::testing::internal::CaptureStderr();
    log.Start();
    log.WriteA("dropped");
    log.Start();
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(log.IsOpen());
    EXPECT_EQ(said, "Velqor: cannot write the program log " + c.path + " (" + c.reason +
                        "); the library runs on without a log\n");
  }

  // A swap that fails (the second name is a folder that is not empty) stops
  // the log; that too is said once.
  ASSERT_EQ(mkdir((folder_ / "Velqor.lo2").c_str(), 0777), 0);
  WriteWhole(folder_ / "Velqor.lo2/keep", "x");
  LOG_FILE log;
  log.SetFileName(log_.c_str());
  ::testing::internal::CaptureStderr();
  log.Start();
  const std::string text(2000, 'y');
  for (int i = 0; i < 400 && log.IsOpen(); ++i) log.WriteA(text.c_str());
  log.Start();  // the lo2 folder is still there: the next swap would fail too
  for (int i = 0; i < 400 && log.IsOpen(); ++i) log.WriteA(text.c_str());
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(log.IsOpen());
  const std::string start = "Velqor: cannot go on with the program log " + log_ + " (";
  EXPECT_EQ(said.find(start), 0u) << said;
  EXPECT_EQ(said.find("Velqor:", 1), std::string::npos) << said;
  const std::string end = "); the library runs on without a log\n";
  ASSERT_GE(said.size(), end.size());
  EXPECT_EQ(said.substr(said.size() - end.size()), end) << said;
}

TEST_F(LogFileTest, NamedAfterTheModuleWithoutLibPrefix) {
  g_Log.SetFileName("");
  SetModuleFileNameOverride((folder_ / "libVelqor.so").c_str());
  g_Log.Start();
  SetModuleFileNameOverride(nullptr);
  EXPECT_EQ(std::string(g_Log.FileName()), folder_ / "Velqor.log");
  g_Log.Close();
  EXPECT_EQ(ReadWhole(folder_ / "Velqor.log").find(Prefix(0) + "Start log\r\n"), 0u);
}

TEST_F(LogFileTest, ExceptionHelpersWriteOneLine) {
  g_Log.Start();
  LogException(std::runtime_error("disk on fire"));
  LogUnknownException();
  g_Log.Close();
  std::string text = ReadWhole(log_);
  EXPECT_NE(text.find(Prefix(0) + "disk on fire\r\n"), std::string::npos);
  EXPECT_NE(text.find(Prefix(0) + "Unknown error occurred\r\n"), std::string::npos);
}

}  // namespace
