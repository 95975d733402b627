// The TIFF mirror mode from [Kintrova] of a temporary Velqor.INI and from a
// temporary user settings file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "foundation/ini_file.h"
#include "foundation/library_init.h"
#include "foundation/log_file.h"
#include "foundation/tests/test_folder.h"
#include "service/request/mirror_mode.h"

namespace {

// Counts every match, overlapping ones too, because the search resumes one character after each
// hit: "aa" is found 3 times in "aaaa".
int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class MirrorModeTest : public ::testing::Test {
 protected:
  // Creates bin, sys and home in the test folder and points the module file name at bin, so
  // WriteIni's Velqor.INI sits beside it. It unsets HOMEDRIVE and HOMEPATH so HOME alone names the
  // user folder, and resets the ini and the mirror mode so no earlier test's mode carries over.
  void SetUp() override {
    ASSERT_EQ(mkdir((folder_ / "bin").c_str(), 0777), 0);
    ASSERT_EQ(mkdir((folder_ / "sys").c_str(), 0777), 0);
    ASSERT_EQ(mkdir((folder_ / "home").c_str(), 0777), 0);
    SetModuleFileNameOverride((folder_ / "bin/libVelqor.so").c_str());
    setenv("VELQOR_SYSTEM_DIR", (folder_ / "sys").c_str(), 1);
    setenv("HOME", (folder_ / "home").c_str(), 1);
    unsetenv("HOMEDRIVE");
    unsetenv("HOMEPATH");
    g_ProgramIni.Reset();
    resetMirrorMode();
    g_Log.SetFileName((folder_ / "test.log").c_str());
    g_Log.Start();
  }
  // Closes the log before the folder goes and clears the mirror mode the tests leave behind.
  void TearDown() override {
    g_Log.Close();
    g_ProgramIni.Reset();
    SetModuleFileNameOverride(nullptr);
    unsetenv("VELQOR_SYSTEM_DIR");
    unsetenv("HOMEDRIVE");
    unsetenv("HOMEPATH");
    resetMirrorMode();
  }
  void WriteIni(const std::string& text) { WriteWhole(folder_ / "bin/Velqor.INI", text); }
  std::string UserFile() const { return folder_ / "home/.vostralrc"; }
  std::string Log() const { return ReadWhole(folder_ / "test.log"); }

  TEST_FOLDER folder_;
};

// When [Kintrova] gives a mode, the user file is never consulted: no "Using" line, even with
// YMIRROR set there.
TEST_F(MirrorModeTest, IniModeWithoutFile) {
  WriteIni("[Kintrova]\r\nMode=16\r\n");
  WriteWhole(UserFile(), "TIFF_FORCE_YMIRROR=1\n");
  EXPECT_EQ(getMirrorMode(), 16);
  EXPECT_EQ(Count(Log(), "Mirror mode 16"), 1);
  EXPECT_EQ(Count(Log(), "Using"), 0);
}

TEST_F(MirrorModeTest, UserFileReadOnce) {
  WriteIni("[Setup]\r\n");
  WriteWhole(UserFile(),
             "; settings\n"
             "TIFF_FORCE_XMIRROR = on\r\n"
             "TIFF_FORCE_YMIRROR=0\n");
  // 0x30 = 48 is 0x20 (found in a user file) plus 0x10 for XMIRROR "on". The ';' line is ignored,
  // and YMIRROR=0 adds nothing.
  EXPECT_EQ(getMirrorMode(), 0x30);
  std::string log = Log();
  EXPECT_EQ(Count(log, "Using " + UserFile() + " to determine TIFF mirroring"), 1);
  EXPECT_EQ(Count(log, "Mirror mode 48"), 1);
  // The mode found is the default of the next ini read: the file is not
  // read again (its removal goes unnoticed).
  std::remove(UserFile().c_str());
  EXPECT_EQ(getMirrorMode(), 48);
  EXPECT_EQ(Count(Log(), "Using"), 1);
}

// A missing user file gives 0 with one warning. The second call adds no warning, so the outcome is
// kept.
TEST_F(MirrorModeTest, MissingUserFile) {
  WriteIni("[Setup]\r\n");
  EXPECT_EQ(getMirrorMode(), 0);
  EXPECT_EQ(Count(Log(), "Warning: " + UserFile() + " cannot be found!"), 1);
  EXPECT_EQ(Count(Log(), "Mirror mode"), 0);
  EXPECT_EQ(getMirrorMode(), 0);
  EXPECT_EQ(Count(Log(), "Warning"), 1);
}

// Mode=-1 re-reads the file on each call. 0x28 is 0x20 plus 0x08 for YMIRROR "TRUE", and after the
// rewrite 0x30. Three calls give three "Using" lines.
TEST_F(MirrorModeTest, ModeMinusOneReadsEveryTime) {
  WriteIni("[Kintrova]\r\nMode=-1\r\n");
  WriteWhole(UserFile(), "TIFF_FORCE_YMIRROR=TRUE\n");
  EXPECT_EQ(getMirrorMode(), 0x28);
  EXPECT_EQ(getMirrorMode(), 40);
  WriteWhole(UserFile(), "TIFF_FORCE_XMIRROR=true\n");
  EXPECT_EQ(getMirrorMode(), 0x30);
  EXPECT_EQ(Count(Log(), "Using"), 3);
}

TEST_F(MirrorModeTest, UserFileLines) {
  struct Case {
    const char* text;
    int expected;
  };
  // An empty file gives 0x20 alone. Names match in any case, and blanks and tabs around '=' are
  // trimmed. "yes", a key without '=', or a value "ON=ON" set nothing. A bare CR ends a line and
  // an unterminated last line counts: 0x20 + 0x10 + 0x08 = 0x38.
  const Case cases[] = {
      {"", 0x20},
      {"tiff_force_xmirror=On\n", 0x30},
      {"\t TIFF_FORCE_YMIRROR \t=\t 1 \t\n", 0x28},
      {"TIFF_FORCE_XMIRROR=yes\nTIFF_FORCE_YMIRROR=false\n", 0x20},
      {"TIFF_FORCE_XMIRROR\nTIFF_FORCE_YMIRROR=ON=ON\n", 0x20},
      {"TIFF_FORCE_XMIRROR=1\rTIFF_FORCE_YMIRROR=1", 0x38},
      {"X=1\nTIFF_FORCE_XMIRROR=1", 0x30},
  };
  for (const Case& c : cases) {
    WriteIni("[Kintrova]\r\nMode=-1\r\n");
    WriteWhole(UserFile(), c.text);
    EXPECT_EQ(getMirrorMode(), c.expected) << c.text;
  }
  // A line longer than 511 characters is cut; the next line still counts.
  WriteWhole(UserFile(),
             "TIFF_FORCE_XMIRROR=" + std::string(600, '1') + "\nTIFF_FORCE_YMIRROR=1\n");
  // 0x28: the cut line sets no XMIRROR, while YMIRROR on the next line still counts.
  EXPECT_EQ(getMirrorMode(), 0x28);
}

TEST_F(MirrorModeTest, FileNamedInIni) {
  WriteWhole(folder_ / "mirror.txt", "TIFF_FORCE_XMIRROR=1\n");
  // A .vostralrc key in [Kintrova] names the file to read instead of the one in the home folder.
  WriteIni("[Kintrova]\r\n.vostralrc=" + (folder_ / "mirror.txt") + "\r\n");
  EXPECT_EQ(getMirrorMode(), 0x30);
}

TEST_F(MirrorModeTest, EmptyPathGivesZeroSilently) {
  // An empty .vostralrc value gives 0 and logs neither "Using" nor a mode.
  WriteIni("[Kintrova]\r\n.vostralrc=\r\n");
  WriteWhole(UserFile(), "TIFF_FORCE_XMIRROR=1\n");
  EXPECT_EQ(getMirrorMode(), 0);
  EXPECT_EQ(Count(Log(), "Mirror mode"), 0);
  EXPECT_EQ(Count(Log(), "Using"), 0);
}

TEST_F(MirrorModeTest, WindowsHomeVariables) {
  ASSERT_EQ(mkdir((folder_ / "drive").c_str(), 0777), 0);
  ASSERT_EQ(mkdir((folder_ / "drive/user").c_str(), 0777), 0);
  WriteWhole(folder_ / "drive/user/.vostralrc", "TIFF_FORCE_YMIRROR=1\n");
  // HOMEDRIVE joined with HOMEPATH forms the folder searched, here drive/user.
  setenv("HOMEDRIVE", (folder_ / "drive").c_str(), 1);
  setenv("HOMEPATH", "/user", 1);
  WriteIni("[Setup]\r\n");
  EXPECT_EQ(getMirrorMode(), 0x28);
}

TEST_F(MirrorModeTest, NoHomeGivesZero) {
  // With no HOME, the mode is 0 and no file is tried.
  unsetenv("HOME");
  WriteIni("[Setup]\r\n");
  EXPECT_EQ(getMirrorMode(), 0);
  EXPECT_EQ(Count(Log(), "Using"), 0);
}

// A home of any length a path may have is looked in; one longer than any
// path ends the search.
TEST_F(MirrorModeTest, OverlongHomeEndsTheSearch) {
  // A 301-character home is tried (its "Using" line appears) and gives 0. A 4101-character home
  // gives 0 too, and "Mirror mode 0" appears once over both calls.
  setenv("HOME", ("/" + std::string(300, 'h')).c_str(), 1);
  WriteIni("[Setup]\r\n");
  EXPECT_EQ(getMirrorMode(), 0);
  EXPECT_EQ(Count(Log(), "Using /" + std::string(300, 'h') + "/.vostralrc"), 1);
  setenv("HOME", ("/" + std::string(4100, 'h')).c_str(), 1);
  EXPECT_EQ(getMirrorMode(), 0);
  EXPECT_EQ(Count(Log(), "Mirror mode 0"), 1);
}

}  // namespace
