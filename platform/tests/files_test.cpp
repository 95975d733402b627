/*
 * Tests the platform file layer on Linux: handle reads and writes, the Windows error codes left by
 * failures, folder creation, wildcard searches, file owners and temporary files. It also covers
 * module and host details, the system-folder setting, and how DataChanged compares two
 * FileIdentity records. TempDir tests each get a fresh folder under /tmp, made by mkdtemp in SetUp
 * and removed with rm -rf in TearDown, so no test sees another's files.
 */
#include "platform/files.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

#include "platform/folder_search.h"
#include "platform/os_errors.h"
#include "platform/system_info.h"

namespace {

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the X's of tmpl in place, so the name must be a writable array.
    char tmpl[] = "/tmp/vq_platform_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  // Creates or overwrites name in the test folder with text. The temporary stream is closed at the
  // end of the statement.
  void Touch(const std::string& name, const std::string& text = "x") {
    std::ofstream(dir_ + "/" + name) << text;
  }
  std::string dir_;
};

TEST_F(TempDir, CreateWriteSeekReadClose) {
  std::string path = dir_ + "/a.bin";
  platform::FileHandle f = platform::CreateFile(path.c_str());
  ASSERT_NE(f, platform::kInvalidFile);
  EXPECT_EQ(platform::WriteFile(f, "hello", 5), 5);
  // Moving to offset 1 from the start returns the new position. The read then asks for 8 bytes and
  // gets the 4 left; buf was zeroed, so it ends as a terminated string.
  EXPECT_EQ(platform::SeekFile(f, 1, 0), 1);
  char buf[8] = {};
  EXPECT_EQ(platform::ReadFile(f, buf, sizeof buf), 4);
  EXPECT_STREQ(buf, "ello");
  EXPECT_TRUE(platform::CloseFile(f));
  int64_t size = 0;
  EXPECT_EQ(platform::StatPath(path.c_str(), &size), platform::PathKind::kFile);
  EXPECT_EQ(size, 5);
}

TEST_F(TempDir, FailuresCarryWindowsCodes) {
  EXPECT_EQ(platform::OpenFile((dir_ + "/missing").c_str(), 0), platform::kInvalidFile);
  EXPECT_EQ(platform::LastError(), platform::kErrorFileNotFound);
  // A missing parent folder also reports kErrorFileNotFound.
  EXPECT_EQ(platform::OpenFile((dir_ + "/no/such").c_str(), 0), platform::kInvalidFile);
  EXPECT_EQ(platform::LastError(), platform::kErrorFileNotFound);
  EXPECT_FALSE(platform::CloseFile(-1));
  EXPECT_EQ(platform::LastError(), platform::kErrorInvalidHandle);
}

TEST_F(TempDir, MakeFolderAcceptsFolderButNotFile) {
  std::string sub = dir_ + "/sub";
  EXPECT_TRUE(platform::MakeFolder(sub.c_str()));
  // A second call on an existing folder succeeds. Only a file of that name fails, with
  // kErrorAlreadyExists.
  EXPECT_TRUE(platform::MakeFolder(sub.c_str()));
  Touch("file");
  EXPECT_FALSE(platform::MakeFolder((dir_ + "/file").c_str()));
  EXPECT_EQ(platform::LastError(), platform::kErrorAlreadyExists);
}

TEST_F(TempDir, WildcardSearchIgnoresCaseAndSkipsDots) {
  Touch("Velqor.INI");
  Touch("velx.ini");
  Touch("other.txt");
  platform::MakeFolder((dir_ + "/folder.ini").c_str());
  platform::FolderSearch search;
  std::set<std::string> found;
  // "VELQ*.ini" matches Velqor.INI regardless of case. velx.ini differs in its fourth letter and
  // other.txt in both parts.
  for (bool ok = search.Begin((dir_ + "/VELQ*.ini").c_str()); ok; ok = search.Next())
    found.insert(search.Entry().name);
  EXPECT_EQ(found, (std::set<std::string>{"Velqor.INI"}));
  found.clear();
  for (bool ok = search.Begin((dir_ + "/*").c_str()); ok; ok = search.Next())
    found.insert(search.Entry().name);
  // The three files and folder.ini; no "." or ".." entries are reported.
  EXPECT_EQ(found.size(), 4u);
  EXPECT_FALSE(search.Begin((dir_ + "/*.dll").c_str()));
  EXPECT_EQ(platform::LastError(), platform::kErrorFileNotFound);
  // A plain path finds itself; a folder is reported as one.
  ASSERT_TRUE(search.Begin((dir_ + "/folder.ini").c_str()));
  EXPECT_TRUE(search.Entry().folder);
  EXPECT_FALSE(search.Next());
}

TEST_F(TempDir, OwnerIsTheCurrentUser) {
  Touch("owned");
  std::string user;
  ASSERT_EQ(platform::FileOwner((dir_ + "/owned").c_str(), &user), platform::OwnerResult::kFound);
  passwd* pw = getpwuid(getuid());
  ASSERT_NE(pw, nullptr);
  EXPECT_EQ(user, pw->pw_name);
  EXPECT_EQ(platform::FileOwner((dir_ + "/none").c_str(), &user), platform::OwnerResult::kNoFile);
}

TEST_F(TempDir, TempFileHasPrefixAndExists) {
  std::string path = platform::CreateTempFile(dir_, "VW");
  ASSERT_FALSE(path.empty());
  // rfind from position 0 returns 0 only when path starts with "<dir>/VW".
  EXPECT_EQ(path.rfind(dir_ + "/VW", 0), 0u);
  EXPECT_EQ(platform::StatPath(path.c_str()), platform::PathKind::kFile);
}

TEST(SystemInfo, ModuleAndHost) {
  char exe[PATH_MAX];
  ASSERT_NE(realpath("/proc/self/exe", exe), nullptr);
  // ComputerName is linked into this test program, so the module holding it is the program itself.
  EXPECT_EQ(platform::ModuleFilePath(reinterpret_cast<const void*>(&platform::ComputerName)), exe);
  uintptr_t begin = 0, end = 0;
  auto here = reinterpret_cast<uintptr_t>(&platform::ComputerName);
  ASSERT_TRUE(platform::ModuleCodeRange(reinterpret_cast<const void*>(here), &begin, &end));
  EXPECT_LE(begin, here);
  EXPECT_LT(here, end);
  char host[64], expected[256] = {};
  ASSERT_TRUE(platform::ComputerName(host, sizeof host));
  gethostname(expected, sizeof expected - 1);
  // With a 64-byte buffer the name keeps at most 63 characters.
  EXPECT_EQ(std::string(host), std::string(expected).substr(0, 63));
}

TEST(SystemInfo, SystemFolderFollowsEnvironment) {
  setenv("VELQOR_SYSTEM_DIR", "/tmp/sys/", 1);
  // The trailing slash is dropped. Once the variable is unset, the default /etc comes back.
  EXPECT_EQ(platform::SystemFolder(), "/tmp/sys");
  unsetenv("VELQOR_SYSTEM_DIR");
  EXPECT_EQ(platform::SystemFolder(), "/etc");
}

TEST(FileIdentity, WhatCountsAsAChangeOfAnOpenFilesData) {
  platform::FileIdentity was;
  was.known = true;
  was.device = 1;
  was.inode = 2;
  was.size = 100;
  was.modifiedSeconds = 10;
  was.changedSeconds = 10;
  was.links = 1;
  struct Case {
    const char* what;
    void (*change)(platform::FileIdentity&);
    bool changed;
  };
  const Case cases[] = {
      {"nothing", [](platform::FileIdentity&) {}, false},
      {"size", [](platform::FileIdentity& f) { f.size += 1; }, true},
      {"modification time", [](platform::FileIdentity& f) { f.modifiedNanoseconds += 1; }, true},
      {"change time alone (a write whose times were set back, a touch, a chmod)",
       [](platform::FileIdentity& f) { f.changedNanoseconds += 1; }, true},
      {"change time and a hard link added",
       [](platform::FileIdentity& f) { f.changedSeconds += 1, f.links = 2; }, true},
      {"renamed over or deleted (no link left)",
       [](platform::FileIdentity& f) { f.changedSeconds += 1, f.links = 0; }, false},
      {"no link left and the size moved",
       [](platform::FileIdentity& f) { f.size = 0, f.links = 0; }, true},
      {"another file", [](platform::FileIdentity& f) { f.inode += 1; }, true},
      {"unknown now", [](platform::FileIdentity& f) { f = platform::FileIdentity(); }, true},
  };
  // Each case changes a copy of the baseline and checks DataChanged against it. A change time that
  // moved with no link left counts as no change, but the same with the size moved counts as one. A
  // record that is unknown now counts as changed.
  for (const Case& c : cases) {
    platform::FileIdentity now = was;
    c.change(now);
    EXPECT_EQ(platform::DataChanged(was, now), c.changed) << c.what;
  }
}

}  // namespace
