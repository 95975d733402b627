// xmlEscape, trimBlanks, the feature flags and the GetServerInfo replies.
#include "service/server_info.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/errors.h"
#include "foundation/library_globals.h"
#include "foundation/messages.h"
#include "foundation/unicode.h"
#include "service/request/mirror_mode.h"
#include "service/server_state.h"
#include "service/tests/service_test_support.h"

namespace {

// sizeBytes is the capacity in bytes, so the buffer holds sizeBytes/2 UTF-16 units plus four spare
// ones prefilled with '#'. The result is read up to the terminator xmlEscape writes.
std::string Escaped(const std::u16string& source, int sizeBytes = 1024) {
  std::u16string buffer(static_cast<size_t>(sizeBytes) / 2 + 4, u'#');
  xmlEscape(sizeBytes, buffer.data(), source.c_str());
  return WideToAnsi(buffer.c_str());
}

// Capacities are in bytes: 16 is 8 UTF-16 units, so abcdefgh loses its last letter to the
// terminator. The é rows at 16, 18 and 20 bytes (8, 9 and 10 units) show that a reference which is
// not allowed is dropped whole, never cut. A pair above the 16-bit range, such as U+1F600, becomes
// one reference, &#128512;.
TEST(XmlEscape, Cases) {
  struct Case {
    std::u16string source;
    int sizeBytes;
    std::string expected;
  } cases[] = {
      {u"a&b<\u00e9", 64, "a&amp;b&lt;&#233;"},
      {u"<\"x\">'", 64, "&lt;&quot;x&quot;&gt;'"},
      {u"", 64, ""},
      // A character above the 16-bit range is one reference.
      {u"\U0001F600", 64, "&#128512;"},
      {u"\u20ac\U00010348", 64, "&#8364;&#66376;"},
      // Characters XML does not allow; tab, LF and CR pass.
      {u"a\u0001b\tc\nd\re", 64, "a&#65533;b\tc\nd\re"},
      {u"\ufffe\uffff\ufffd\ud7ff\ue000", 128, "&#65533;&#65533;&#65533;&#55295;&#57344;"},
      {std::u16string(1, char16_t(0xD800)) + u"x", 64, "&#65533;x"},
      {std::u16string(1, char16_t(0xDC00)), 64, "&#65533;"},
      // 8 characters of room: ASCII up to capacity - 1, references while
      // the text is shorter than capacity - 8.
      {u"abcdefg", 16, "abcdefg"},
      {u"abcdefgh", 16, "abcdefg"},
      {u"\u00e9", 16, ""},
      {u"\u00e9", 18, "&#233;"},
      {u"ab\u00e9", 18, "ab"},
      {u"a\u00e9", 20, "a&#233;"},
      {u"\U0001F600", 20, ""},
      {u"\U0001F600", 22, "&#128512;"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Escaped(c.source, c.sizeBytes), c.expected) << WideToAnsi(c.source);
}

TEST(XmlEscape, EntityThatDoesNotFitRaises) {
  std::u16string buffer(8, u'#');
  try {
    // Unlike numeric references, which are silently dropped, an &amp; entity that does not fit the
    // 8 units after abcd throws ERROR_RES with IDS_STRING_TOO_LONG.
    xmlEscape(16, buffer.data(), u"abcd&");
    FAIL() << "no exception";
  } catch (const ERROR_RES& error) {
    EXPECT_EQ(error.Id(), IDS_STRING_TOO_LONG);
  }
}

TEST(TrimBlanks, Cases) {
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"  ON\t", "ON"}, {"\t \tTRUE \t ", "TRUE"}, {"", ""}, {" \t ", ""}, {"a b", "a b"},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    // trimBlanks works in place: it strips leading and trailing spaces and tabs, keeps inner
    // blanks, and leaves an all-blank string empty.
    trimBlanks(text.data());
    EXPECT_STREQ(text.c_str(), c.expected) << '"' << c.text << '"';
  }
}

TEST(ServerInfo, Flags) {
  // Server flags: base 196; the first argument adds 1, and the second adds 256 on top of it.
  EXPECT_EQ(ServerClassFlags(false, false), 196);
  EXPECT_EQ(ServerClassFlags(true, false), 197);
  EXPECT_EQ(ServerClassFlags(true, true), 453);
  // Client base is 69. The three features together add 128 + 256 + 8, and mirror mode 0x20|0x10
  // adds 16.
  EXPECT_EQ(ClientClassFlags({}), 69);
  CLIENT_FEATURES all;
  all.seamlessOverlap = all.alignmentLibrary = all.vrkSup = true;
  all.mirrorMode = 0x20 | 0x10;
  EXPECT_EQ(ClientClassFlags(all), 69 + 128 + 256 + 8 + 16);
  all.mirrorMode = 0x10 | 0x08;  // mirror bits from the ini: no 16
  EXPECT_EQ(ClientClassFlags(all), 69 + 128 + 256 + 8);
  CLIENT_FEATURES press;
  press.tavero = true;
  press.seamlessOverlap = press.vrkSup = press.alignmentLibrary = true;
  // Press mode (tavero) replaces the sum with 8 and ignores the other features; havrel adds 32
  // only there.
  EXPECT_EQ(ClientClassFlags(press), 8);
  press.havrel = true;
  EXPECT_EQ(ClientClassFlags(press), 40);
}

TEST(ServerInfo, Replies) {
  EXPECT_EQ(ServerInfoReply(196),
            "<status><value>0</value><server><version>1</version><build>1018</build>"
            "<flags>196</flags></server></status>");
  // A failure reply has value -1 and prefixes the message with Error: ; the UTF-8 é becomes
  // &#233;, and <, > and & are escaped.
  EXPECT_EQ(ServerInfoFailure("Can not find file: /d/\xc3\xa9<1>&.tif"),
            "<status><value>-1</value><message>Error: Can not find file: /d/&#233;&lt;1&gt;"
            "&amp;.tif</message></status>");
}

TEST(ServerInfo, RepliesReadTheIniAndTheProgramFolder) {
  // MODULE_FOLDER writes this ini as the program folder's setup; Init is then expected to set
  // g_ProgramFolder to it.
  MODULE_FOLDER module("[Setup]\nAnnotations=1\nSeamlessOverlap=1\nVrkSup=1\nHavrel=1\n");
  CRIT_SECTION initLock;
  ServerState state(initLock);
  state.Init(nullptr);
  ASSERT_EQ(std::string(g_ProgramFolder), module.Path());
  EXPECT_FALSE(hasAlignmentLibrary());
  // The server reply needs only the lock and gives 197 here, since no alignment library file
  // exists yet.
  EXPECT_EQ(ServerClassServerInfo(initLock), ServerInfoReply(197));
  // LastServerInfoFlags holds the flags of the most recent reply built.
  EXPECT_EQ(LastServerInfoFlags(), 197);
  // Havrel without Tavero adds nothing, so the client flags are 69 + 128 + 8.
  EXPECT_EQ(ClientClassServerInfo(state), ServerInfoReply(69 + 128 + 8));
  EXPECT_EQ(LastServerInfoFlags(), 69 + 128 + 8);

  // An empty file with the library's name is enough. Both replies change without another Init, so
  // the check runs on each call.
  WriteWhole(module / kAlignmentLibraryName, "");
  EXPECT_TRUE(hasAlignmentLibrary());
  EXPECT_EQ(ServerClassServerInfo(initLock), ServerInfoReply(453));
  EXPECT_EQ(ClientClassServerInfo(state), ServerInfoReply(69 + 128 + 256 + 8));
}

TEST(ServerInfo, ClientReplyInPressMode) {
  MODULE_FOLDER module("[Setup]\nTavero=1\nHavrel=1\nSeamlessOverlap=1\n");
  CRIT_SECTION initLock;
  ServerState state(initLock);
  state.Init(nullptr);
  // With Tavero set, press mode gives 8 + 32 and SeamlessOverlap is ignored.
  EXPECT_EQ(ClientClassServerInfo(state), ServerInfoReply(40));
}

TEST(ServerInfo, ClientReplyWithMirrorSettingsFromTheUserFile) {
  MODULE_FOLDER module("[Setup]\n");
  WriteWhole(module / ".vostralrc", "TIFF_FORCE_XMIRROR=ON\n");
  // Clears any mirror setting before Init reads the user file, and again afterwards so no other
  // test sees it.
  resetMirrorMode();
  CRIT_SECTION initLock;
  ServerState state(initLock);
  state.Init(nullptr);
  // TIFF_FORCE_XMIRROR=ON in the user file adds 16 to the bare 69.
  EXPECT_EQ(ClientClassServerInfo(state), ServerInfoReply(69 + 16));
  resetMirrorMode();
}

TEST(FileExistsUtf8, PathsAndPatterns) {
  TEST_FOLDER folder;
  // The file name is written as UTF-8 bytes, while the checks pass UTF-16 paths, including a *.tif
  // wildcard.
  WriteWhole(folder / "\xc3\xa9t\xc3\xa9.tif", "");
  std::u16string base = AnsiToWide(folder.Path());
  EXPECT_TRUE(fileExistsUtf8((base + u"\u00e9t\u00e9.tif").c_str()));
  EXPECT_TRUE(fileExistsUtf8((base + u"*.tif").c_str()));
  EXPECT_FALSE(fileExistsUtf8((base + u"ete.tif").c_str()));
}

}  // namespace
