#include "service/analysis/export_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "foundation/errors.h"
#include "foundation/unicode.h"

namespace {

class ExportPath : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/velqor-export-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    char* real = realpath(pattern, nullptr);
    ASSERT_NE(real, nullptr);
    m_Dir = real;
    free(real);
    ASSERT_EQ(mkdir((m_Dir + "/root").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((m_Dir + "/root/jobs").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((m_Dir + "/outside").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((m_Dir + "/root/jobs/dir.zrl").c_str(), 0700), 0);
    ASSERT_EQ(symlink((m_Dir + "/outside").c_str(), (m_Dir + "/root/away").c_str()), 0);
    ASSERT_EQ(symlink((m_Dir + "/outside/x").c_str(), (m_Dir + "/root/link.zrl").c_str()), 0);
    m_Root = AnsiToWide(m_Dir + "/root");
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + m_Dir + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  std::string m_Dir;
  std::u16string m_Root;
};

TEST_F(ExportPath, AcceptedNamesResolveInsideTheRoot) {
  struct Case {
    const char16_t* save;
    std::string folder;
    const char16_t* name;
  } cases[] = {
      {u"plate.zrl", "/root/", u"plate.zrl"},
      {u"jobs/plate.zrl", "/root/jobs/", u"plate.zrl"},
      {u"jobs\\plate.zrl", "/root/jobs/", u"plate.zrl"},
      {u"./jobs//plate one.zrl", "/root/jobs/", u"plate one.zrl"},
      // What lies at the name is the export's rule, not the path's.
      {u"link.zrl", "/root/", u"link.zrl"},
      {u"jobs/dir.zrl", "/root/jobs/", u"dir.zrl"},
  };
  for (const Case& c : cases) {
    ExportTarget t = resolveExportPath(m_Root, c.save);
    EXPECT_EQ(WideToAnsi(t.folder), m_Dir + c.folder) << WideToAnsi(c.save);
    EXPECT_EQ(t.name, c.name);
  }
}

TEST_F(ExportPath, RefusedNames) {
  const char16_t* refused[] = {
      u"",                   // no name
      u"/etc/plate.zrl",     // absolute
      u"../plate.zrl",       // steps out
      u"jobs/../../x.zrl",   // steps out further down
      u"jobs/",              // no file name
      u"away/plate.zrl",     // a link to a folder outside
      u"missing/plate.zrl",  // folder does not exist
      u"jobs/..",            // no file name
  };
  for (const char16_t* save : refused)
    EXPECT_THROW(resolveExportPath(m_Root, save), ERROR_STRING) << WideToAnsi(save);
  EXPECT_THROW(resolveExportPath(u"", u"plate.zrl"), ERROR_STRING);
  EXPECT_THROW(resolveExportPath(AnsiToWide(m_Dir + "/nothing"), u"plate.zrl"), ERROR_STRING);
}

// The folder and the name are whole at any length the system takes: a
// folder of more than 255 UTF-16 units (here about 1,300 bytes, in UTF-8
// folder names) and a name of 255 bytes.
TEST_F(ExportPath, LongFoldersAndNamesAreWhole) {
  std::string relative;
  for (int i = 0; i < 6; ++i) {
    relative += std::string(100, 'd') +
                "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9" + "/";
    ASSERT_EQ(mkdir((m_Dir + "/root/" + relative).c_str(), 0700), 0);
  }
  ASSERT_GT(AnsiToWide(m_Dir + "/root/" + relative).size(), 255u);
  const std::string name = std::string(251, 'n') + ".zrl";
  ExportTarget t = resolveExportPath(m_Root, AnsiToWide(relative + name));
  EXPECT_EQ(WideToAnsi(t.folder), m_Dir + "/root/" + relative);
  EXPECT_EQ(WideToAnsi(t.name), name);
}

}  // namespace
