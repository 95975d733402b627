// The server state's setup from [Setup] of Velqor.INI, its log lines and its
// end.
#include "service/server_state.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <string>
#include <vector>

#include "foundation/diag_log.h"
#include "foundation/errors.h"
#include "foundation/messages.h"
#include "foundation/unicode.h"
#include "imagefiles/loghooks/format_log_hooks.h"
#include "platform/tests/special_files.h"
#include "service/tests/service_test_support.h"

namespace {

// Two overloads so both the state's raw UTF-16 texts and u16string results compare directly
// against std::string literals, by way of WideToAnsi.
std::string Narrow(const char16_t* text) { return WideToAnsi(text); }
std::string Narrow(const std::u16string& text) { return WideToAnsi(text); }

class ServerStateTest : public ::testing::Test {
 protected:
  // MODULE_FOLDER sets JBOSS_HOME to its own folder and restores the old value when it ends;
  // clearing it here keeps a value from the caller's environment out of every test.
  void SetUp() override { unsetenv("JBOSS_HOME"); }
  // One init lock per test, handed to each ServerState the test builds.
  CRIT_SECTION m_InitLock;
};

// Records the folders the setup makes instead of making them (the built-in
// defaults name a system folder).
std::vector<std::string> s_MadeFolders;
// Passed to ServerState as its folder maker, so a test sees which folders the setup asks for
// without any folder being made.
void RecordFolder(const char16_t* folder) { s_MadeFolders.push_back(WideToAnsi(folder)); }

TEST_F(ServerStateTest, EmptyIniGivesTheDefaults) {
  MODULE_FOLDER module(" ");
  // MODULE_FOLDER has just set JBOSS_HOME, so it is cleared again here; the web root then falls
  // back to the built-in /opt path checked below.
  unsetenv("JBOSS_HOME");
  s_MadeFolders.clear();
  ServerState state(m_InitLock, &RecordFolder);
  EXPECT_FALSE(state.Initialised());
  // Init answers 1 on success; with a null argument InitFromLibraryEntry stays false, unlike the
  // non-null call in the next test.
  EXPECT_EQ(state.Init(nullptr), 1);
  EXPECT_TRUE(state.Initialised());
  EXPECT_FALSE(state.InitFromLibraryEntry());

  EXPECT_EQ(Narrow(state.HighresPath()), "");
  EXPECT_EQ(Narrow(state.AnnotationPath()), "");
  EXPECT_EQ(Narrow(state.CadPath()), "");
  EXPECT_EQ(Narrow(state.AnnotationExt()), "xfdf");
  // Without WebRootPath or JBOSS_HOME the web root is the built-in deploy folder.
  EXPECT_EQ(Narrow(state.WebRootPath()), "/opt/jboss-3.2.3/server/default/deploy");
  EXPECT_EQ(Narrow(state.PreviewFolder()), "PreviewImages");
  // The preview path is web root + "/" + PreviewFolder + ".war", so "PreviewImages" gives
  // ".../deploy/PreviewImages.war".
  EXPECT_EQ(Narrow(state.PreviewPath()),
            "/opt/jboss-3.2.3/server/default/deploy/PreviewImages.war");
  EXPECT_EQ(Narrow(state.HttpPath()), "file:///opt/jboss-3.2.3/server/default/deploy/");
  // Only the preview folder is asked for, and RecordFolder captures it instead of creating it.
  EXPECT_EQ(s_MadeFolders,
            std::vector<std::string>{"/opt/jboss-3.2.3/server/default/deploy/PreviewImages.war"});
  // Both switches default to 0 when the ini file does not set them.
  EXPECT_EQ(state.Tavero(), 0);
  EXPECT_EQ(state.VersionSupport(), 0);
  // The diagnostics of the format modules reach the program log from now on.
  EXPECT_TRUE(formatLogHooksInstalled());
}

TEST_F(ServerStateTest, SettingsAreReadAndLoggedInOrder) {
  MODULE_FOLDER module("");
  // The web root is a subfolder of the test folder, so the real preview folder can be created and
  // checked with stat below.
  std::string web = module / "web";
  // CRLF line endings; WebRootPath names an environment variable, and the test expects it to be
  // expanded when Init reads the setting.
  WriteWhole(module / "Velqor.INI",
             "[Setup]\r\n"
             "HighresPath=/data/hires/\r\n"
             "CadPath=/data/cad\r\n"
             "AnnotationExt=xml\r\n"
             "WebRootPath=%VQ_TEST_WEBROOT%\r\n"
             "PreviewFolder=prev\r\n"
             "PreviewFolderExt=\r\n"
             "HttpPath=http://host/\r\n"
             "Tavero=yes\r\n"
             "VersionSupport=1\r\n");
  // Set only just before Init and cleared right after, so the expansion must happen during Init.
  setenv("VQ_TEST_WEBROOT", web.c_str(), 1);
  // No folder maker is given, so the preview folder is really created.
  ServerState state(m_InitLock);
  // A non-null argument makes InitFromLibraryEntry true, and the log then ends "Init from DLLMain
  // completed" instead of "Init from DNI member completed".
  state.Init(reinterpret_cast<const void*>(&LogTexts));
  unsetenv("VQ_TEST_WEBROOT");

  // The separator is appended even to a folder that already ends in one.
  EXPECT_EQ(Narrow(state.HighresPath()), "/data/hires//");
  // AnnotationPath is not in the ini file, so it takes HighresPath's value.
  EXPECT_EQ(Narrow(state.AnnotationPath()), "/data/hires//");
  EXPECT_EQ(Narrow(state.CadPath()), "/data/cad/");
  EXPECT_EQ(Narrow(state.AnnotationExt()), "xml");
  EXPECT_EQ(Narrow(state.WebRootPath()), web);
  // PreviewFolderExt is empty, so no ".war" is appended: web + "/prev".
  EXPECT_EQ(Narrow(state.PreviewPath()), web + "/prev");
  // "yes" reads as 1.
  EXPECT_EQ(state.Tavero(), 1);
  EXPECT_EQ(state.VersionSupport(), 1);
  EXPECT_TRUE(state.InitFromLibraryEntry());
  struct stat info {};
  EXPECT_EQ(stat((web + "/prev").c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));

  // The log doubles the backslash of the setup's own texts.
  std::vector<std::string> expected = {
      "Start log",
      "Initialized 1 (1018)",
      "Config file: " + (module / "Velqor.INI"),
      "[Setup]HighresPath(with \\\\ appended if non-empty): /data/hires//",
      "[Setup]WebRootPath: " + web,
      "[Setup]HttpPath: http://host/",
      "[Setup]PreviewFolder: prev",
      "[Setup]PreviewFolderExt: ",
      "[Setup]AnnotationPath(with \\\\ appended): /data/hires//",
      "[Setup]AnnotaionExt: xml",
      "[Setup]CadPath(with \\\\ appended): /data/cad/",
      "[Setup]Tavero = TRUE",
      "[Setup]VersionSupport = TRUE",
      "PreviewPath: " + web + "/prev",
      "Server depended initialization done",
      "Init from DLLMain completed",
  };
  // The lines come in a fixed order: the start, the config file, each [Setup] value, the preview
  // path, then the two completion lines.
  EXPECT_EQ(module.Log(), expected);

  // A second setup only takes the lock.
  EXPECT_EQ(state.Init(nullptr), 1);
  // The second Init writes no log line.
  EXPECT_EQ(module.Log().size(), expected.size());

  state.Close();
  // The second Close adds nothing; only one "Closing"/"Close Log" pair follows.
  state.Close();
  std::vector<std::string> log = module.Log();
  // ASSERT stops the test before the indexing below if the count is off.
  ASSERT_EQ(log.size(), expected.size() + 2);
  EXPECT_EQ(log[log.size() - 2], "Closing");
  EXPECT_EQ(log[log.size() - 1], "Close Log");
}

// A missing ini file, or one that cannot be read, is named with the
// system's reason right after the config file line; the defaults stay. A
// FIFO in its place (nobody writes to it) is named as one, not waited on.
TEST_F(ServerStateTest, UnreadableIniIsLoggedWithItsReason) {
  enum KIND { kMissing, kFolder, kFifo };
  struct CASE {
    KIND kind;           // what Velqor.INI is (a folder is unreadable even for root)
    const char* reason;  // after "<ini>" when it starts with " "
  } cases[] = {{kMissing, "No such file or directory; an empty one was created"},
               {kFolder, " is a folder, not a regular file"},
               {kFifo, " is a FIFO (named pipe), not a regular file"}};
  for (const CASE& c : cases) {
    MODULE_FOLDER module("");
    std::string ini = module / "Velqor.INI";
    // MODULE_FOLDER always writes Velqor.INI; removing it gives the missing case and frees the
    // name for mkdir or mkfifo.
    ASSERT_EQ(unlink(ini.c_str()), 0);
    if (c.kind == kFolder) {
      ASSERT_EQ(mkdir(ini.c_str(), 0755), 0);
    } else if (c.kind == kFifo) {
      ASSERT_EQ(mkfifo(ini.c_str(), 0600), 0);
    }
    // Only the FIFO case hands its path to the watchdog; the test expects Init to have returned
    // without the watchdog firing.
    specialfiles::FifoWatchdog watchdog(c.kind == kFifo ? std::vector<std::string>{ini}
                                                        : std::vector<std::string>{});
    ServerState state(m_InitLock, &RecordFolder);
    EXPECT_EQ(state.Init(nullptr), 1);
    EXPECT_FALSE(watchdog.Fired());
    // The built-in defaults remain after a failed read.
    EXPECT_EQ(Narrow(state.PreviewFolder()), "PreviewImages");
    std::vector<std::string> log = module.Log();
    // A reason that begins with a space is appended to the ini path, e.g. "<ini> is a folder, not
    // a regular file"; the missing-file reason is used as it stands.
    std::string reason = c.reason[0] == ' ' ? ini + c.reason : c.reason;
    std::string line =
        "Config file " + ini + " not read (" + reason + "): built-in settings are used";
    auto config = std::find(log.begin(), log.end(), "Config file: " + ini);
    ASSERT_NE(config, log.end()) << c.reason;
    // Guards the config[1] read below.
    ASSERT_NE(config + 1, log.end());
    EXPECT_EQ(config[1], line);
  }
}

TEST_F(ServerStateTest, EmptyPreviewFolderAndJbossHome) {
  // An empty PreviewFolder leaves the preview path as the web root with ".war" added and no "/"
  // between them.
  MODULE_FOLDER module("[Setup]\nPreviewFolder=\n");  // JBOSS_HOME is <folder>/jboss
  ServerState state(m_InitLock);
  state.Init(nullptr);
  // The web root comes from JBOSS_HOME, which MODULE_FOLDER set to <folder>/jboss, followed by
  // server/default/deploy.
  std::string webRoot = module / "jboss/server/default/deploy";
  EXPECT_EQ(Narrow(state.WebRootPath()), webRoot);
  EXPECT_EQ(Narrow(state.PreviewPath()), webRoot + ".war");
}

TEST_F(ServerStateTest, PreviewFolderFailureIsOnlyLogged) {
  MODULE_FOLDER module("");
  WriteWhole(module / "afile", "x");
  // The web root names a regular file, so the preview folder <afile>/PreviewImages.war cannot be
  // made.
  WriteWhole(module / "Velqor.INI", "[Setup]\nWebRootPath=" + (module / "afile") + "\n");
  ServerState state(m_InitLock);
  // The failure is only logged: Init still answers 1 and the state counts as initialised.
  EXPECT_EQ(state.Init(nullptr), 1);
  EXPECT_TRUE(state.Initialised());
  std::vector<std::string> log = module.Log();
  std::string failure =
      "Error: Failed to create PreviewPath: " + (module / "afile/PreviewImages.war");
  EXPECT_NE(std::find(log.begin(), log.end(), failure), log.end());
  // A null argument ends the log with the "DNI member" line.
  EXPECT_EQ(log.back(), "Init from DNI member completed");
}

// Path settings hold any path the system takes: a HighresPath of 2,000
// bytes of UTF-8 is read whole.
TEST_F(ServerStateTest, LongPathSettingsAreWhole) {
  std::string folder = "/";
  while (folder.size() < 2000) folder += "\u00e9\u00e9\u00e9/";
  MODULE_FOLDER module("[Setup]\nHighresPath=" + folder +
                       "\nPreviewFolder=" + std::string(1000, 'p') + "\n");
  ServerState state(m_InitLock);
  state.Init(nullptr);
  // The separator is appended even though the folder already ends in "/".
  EXPECT_EQ(Narrow(state.HighresPath()), folder + "/");
  EXPECT_EQ(Narrow(state.PreviewFolder()), std::string(1000, 'p'));
}

// The longest path the system takes (4,095 bytes) keeps the separator the
// setup appends to the three request folders.
TEST_F(ServerStateTest, FoldersOfTheLongestPathKeepTheirSeparator) {
  // "/" plus 4,094 bytes gives 4,095; with the appended "/" each stored folder holds 4,096 bytes.
  const std::string folder = "/" + std::string(4094, 'h');
  MODULE_FOLDER module("[Setup]\nHighresPath=" + folder + "\nCadPath=" + folder + "\n");
  ServerState state(m_InitLock);
  state.Init(nullptr);
  EXPECT_EQ(Narrow(state.HighresPath()), folder + "/");
  EXPECT_EQ(Narrow(state.AnnotationPath()), folder + "/");
  EXPECT_EQ(Narrow(state.CadPath()), folder + "/");
}

TEST_F(ServerStateTest, TooLongSettingRaisesAndLeavesTheStateUninitialised) {
  // One byte more than the longest path taken in the previous test.
  MODULE_FOLDER module("[Setup]\nHighresPath=" + std::string(4096, 'h') + "\n");
  ServerState state(m_InitLock);
  // Repeated to show that a failed setup leaves the state uninitialised and can be tried again
  // with the same result.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      state.Init(nullptr);
      FAIL() << "no exception";
    } catch (const ERROR_RES& error) {
      EXPECT_EQ(error.Id(), IDS_STRING_TOO_LONG);
    }
    EXPECT_FALSE(state.Initialised());
  }
  // The second attempt did not start the log anew.
  std::vector<std::string> log = module.Log();
  // The log was started by the first attempt only.
  EXPECT_EQ(std::count(log.begin(), log.end(), "Start log"), 1);
  // Never initialised: the end writes nothing.
  size_t lines = log.size();
  // Close on a state that was never initialised writes no line.
  state.Close();
  EXPECT_EQ(module.Log().size(), lines);
}

TEST_F(ServerStateTest, UrlRootIsReplacedOnlyWhenItFits) {
  MODULE_FOLDER module("");
  ServerState state(m_InitLock);
  state.Init(nullptr);
  // Non-ASCII text and a surrogate pair are stored unchanged.
  EXPECT_TRUE(state.SetHttpPath(u"http://h\u00f6st/\U0001F600/"));
  EXPECT_EQ(state.HttpPath(), u"http://h\u00f6st/\U0001F600/");
  std::u16string tooLong(4096, u'x');
  // 4,096 UTF-16 units are refused; 4,095 are taken on the next line.
  EXPECT_FALSE(state.SetHttpPath(tooLong.c_str()));
  EXPECT_TRUE(state.SetHttpPath(std::u16string(4095, u'y').c_str()));
  EXPECT_EQ(state.HttpPath(), std::u16string(4095, u'y'));
  // A null pointer is refused.
  EXPECT_FALSE(state.SetHttpPath(nullptr));
}

TEST_F(ServerStateTest, CallersUrlRootNeverForgesLogLinesNorIsCutAtANul) {
  MODULE_FOLDER module("");
  ServerState state(m_InitLock);
  state.Init(nullptr);
  // Control characters are stored as given; only the log line escapes them (see the expected tail
  // below).
  ASSERT_TRUE(state.SetUrlRootFromCaller(u"http://host/\r\n12:00:00 Forged\nline\x7f\t/"));
  EXPECT_EQ(state.HttpPath(), u"http://host/\r\n12:00:00 Forged\nline\x7f\t/");  // kept as given
  // 21 units with a NUL at index 12 are refused as a whole rather than cut at the NUL.
  EXPECT_FALSE(state.SetUrlRootFromCaller(std::u16string(u"http://evil/\0/ignored", 21)));
  EXPECT_FALSE(state.SetUrlRootFromCaller(std::u16string(4100, u'x')));
  // Both refusals kept the previous URL root.
  EXPECT_EQ(state.HttpPath(), u"http://host/\r\n12:00:00 Forged\nline\x7f\t/");
  // Flushed so the file holds the latest lines before it is read.
  g_Log.Flush();
  std::vector<std::string> log = module.Log();
  // The last three lines: the accepted root with \r, \n, \x7f and \t written as escapes, then the
  // two refusals.
  std::vector<std::string> tail(log.end() - 3, log.end());
  EXPECT_EQ(tail, (std::vector<std::string>{
                      "[Setup]HttpPath: http://host/\\r\\n12:00:00 Forged\\nline\\x7f\\t/",
                      "Error: URL root holds a NUL character; kept the previous one",
                      "Error: URL root of 4100 characters is too long; kept the previous one",
                  }));
}

}  // namespace
